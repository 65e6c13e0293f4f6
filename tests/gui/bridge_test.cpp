// The command bridge with real web views: calls from pages on the front-end origin and
// elsewhere, frames that try to forge calls, answers from task threads, events between
// windows, the built-in commands, and the page's alert and confirm.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "gui_support.h"
#include "shell/bridge_message.h"
#include "shell/builtin_commands.h"
#include "shell/image_decode.h"
#include "shell/tasks.h"
#include "shell/window.h"

namespace halvane::test {
namespace {

constexpr const char* ACL = " not allowed by ACL";

Json ok(Json value) { return Json{{"ok", std::move(value)}}; }
Json error(std::string text) { return Json{{"error", std::move(text)}}; }
Json refused(const std::string& command) { return error("Command " + command + ACL); }

struct CallCase {
  std::string command;
  Json args;
  Json outcome;
};

void expect_outcomes(Window& window, const std::vector<CallCase>& cases) {
  for (const CallCase& c : cases)
    EXPECT_EQ(invoke(window, c.command, c.args), c.outcome) << c.command << " " << c.args.dump();
}

std::string blank_page(const std::string& host) {
  return FixtureServer::get().page(host, "<!doctype html><title>t</title>");
}

TEST(BridgeTest, AnswersEveryCallOfTheFrontEndOnce) {
  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  const std::string data_home = g_getenv("XDG_DATA_HOME");
  const std::vector<CallCase> cases = {
      // The program's own commands.
      {"ping", {{"nonce", "abc"}}, ok("pong:abc")},
      {"ping",
       {{"nonce", 5}},
       error("invalid args `nonce` for command `ping`: invalid type: integer `5`, expected a "
             "string")},
      {"ping", Json::object(),
       error("invalid args `nonce` for command `ping`: command ping missing required key nonce")},
      {"ping", "abc",
       error("invalid args `nonce` for command `ping`: command ping missing required key nonce")},
      {"app_info", Json::object(),
       ok({{"name", "Halvane Test"},
           {"version", TEST_VERSION},
           {"mode", "server_readable"},
           {"halvane", "2.12.1"},
           {"os", "linux"},
           {"arch", "x86_64"}})},
      {"titlebar_room", Json::object(), ok({0.0, 0.0, 0.0, false})},
      {"nope", Json::object(), error("Command nope not found")},
      {"Ping", {{"nonce", "abc"}}, error("Command Ping not found")},
      {"notify_show", Json::object(),
       error("invalid args `id` for command `notify_show`: command notify_show missing required "
             "key id")},
      // Built-in commands the table grants to the window "main".
      {"plugin:app|version", Json::object(), ok(TEST_VERSION)},
      {"plugin:app|name", Json::object(), ok("Halvane Test")},
      {"plugin:app|identifier", Json::object(), ok(TEST_IDENTIFIER)},
      {"plugin:app|halvane_version", Json::object(), ok("2.12.1")},
      {"plugin:app|bundle_type", Json::object(), ok(nullptr)},
      {"plugin:app|supports_multiple_windows", Json::object(), ok(true)},
      {"plugin:app|register_listener", {{"event", "back-button"}, {"handler", 3}}, ok(nullptr)},
      {"plugin:window|title", Json::object(), ok("Page main")},
      {"plugin:window|title", {{"label", "main"}}, ok("Page main")},
      {"plugin:window|title", {{"label", "elsewhere"}}, error("window not found")},
      {"plugin:window|title",
       {{"label", 1}},
       error("invalid args `label` for command `title`: invalid type: integer `1`, expected a "
             "string")},
      {"plugin:window|get_all_windows", Json::object(), ok({"main"})},
      {"plugin:webview|get_all_webviews", Json::object(),
       ok({{{"windowLabel", "main"}, {"label", "main"}}})},
      {"plugin:window|inner_size", Json::object(), ok({{"width", 800}, {"height", 600}})},
      {"plugin:webview|webview_size", Json::object(), ok({{"width", 800}, {"height", 600}})},
      {"plugin:webview|webview_position", Json::object(), ok({{"x", 0}, {"y", 0}})},
      {"plugin:window|scale_factor", Json::object(), ok(1)},
      {"plugin:window|is_visible", Json::object(), ok(true)},
      {"plugin:window|is_decorated", Json::object(), ok(true)},
      {"plugin:window|is_resizable", Json::object(), ok(true)},
      {"plugin:window|is_minimized", Json::object(), ok(false)},
      {"plugin:window|is_fullscreen", Json::object(), ok(false)},
      {"plugin:window|theme", Json::object(), ok("light")},
      {"plugin:window|monitor_from_point", {{"x", -5}, {"y", 0}}, ok(nullptr)},
      {"plugin:window|activity_name", Json::object(), error("not supported on this platform")},
      {"plugin:path|join", {{"paths", {"a", "b/../c", "", "d/"}}}, ok("a/c/d/")},
      {"plugin:path|join",
       {{"paths", "a"}},
       error("invalid args `paths` for command `join`: invalid type: string \"a\", expected a "
             "sequence")},
      {"plugin:path|resolve", {{"paths", {"/x", "../y", "z"}}}, ok("/y/z")},
      {"plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, ok("b")},
      {"plugin:path|resolve_directory", {{"directory", 14}}, ok(data_home + "/" + TEST_IDENTIFIER)},
      {"plugin:path|resolve_directory",
       {{"directory", 17}, {"path", "x.log"}},
       ok(data_home + "/" + TEST_IDENTIFIER + "/logs/x.log")},
      {"plugin:path|resolve_directory", {{"directory", 0}}, error("unknown base directory 0")},
      {"plugin:path|resolve_directory", {{"directory", 11}}, error("unknown path")},
      // Everything else is refused, the message-dialog component's commands included.
      {"plugin:window|set_title", {{"title", "x"}}, refused("plugin:window|set_title")},
      {"plugin:window|close", Json::object(), refused("plugin:window|close")},
      {"plugin:app|exit", Json::object(), refused("plugin:app|exit")},
      {"plugin:core:window|title", Json::object(), refused("plugin:core:window|title")},
      {"plugin:dialog|message", {{"message", "x"}}, refused("plugin:dialog|message")},
      {"plugin:updater|check", Json::object(), refused("plugin:updater|check")},
      {"plugin:nothing|here", Json::object(), refused("plugin:nothing|here")},
  };
  expect_outcomes(*main, cases);

  // Arguments may be left out, and must be JSON.
  EXPECT_EQ(eval_page(*main, "return await window.__HALVANE__.invoke('plugin:app|name');"),
            "Halvane Test");
  EXPECT_EQ(eval_page(*main,
                      "try { await window.__HALVANE__.invoke('ping', { nonce: 1n }); }"
                      "catch (e) { return e instanceof TypeError; }"),
            true);
}

TEST(BridgeTest, OnlyTheFrontEndOriginActsAsTheApplication) {
  auto& server = FixtureServer::get();
  {
    SCOPED_TRACE("another origin in the window main");
    auto main = open_page("main", blank_page("localhost"));
    ASSERT_TRUE(main);
    expect_outcomes(*main,
                    {
                        {"ping", {{"nonce", "a"}}, refused("ping")},
                        {"app_info", Json::object(), refused("app_info")},
                        {"nope", Json::object(), refused("nope")},
                        {"plugin:app|version", Json::object(), refused("plugin:app|version")},
                    });
  }
  {
    SCOPED_TRACE("the front end in a window the table grants nothing");
    auto other = open_page("window-1", blank_page("127.0.0.1"));
    ASSERT_TRUE(other);
    expect_outcomes(*other,
                    {
                        {"ping", {{"nonce", "a"}}, ok("pong:a")},
                        {"plugin:app|version", Json::object(), refused("plugin:app|version")},
                    });
  }
  {
    SCOPED_TRACE("a blob page of the front end counts as the front end");
    auto tab = open_page("tab-1", server.local("/page?html=x"));
    ASSERT_TRUE(tab);
    ASSERT_TRUE(navigate_in_page(
        *tab,
        "location.href = URL.createObjectURL(new Blob(['<title>blob</title>'],"
        "                                             { type: 'text/html' }));",
        [](const std::string& url) { return url.starts_with("blob:http://127.0.0.1:"); }));
    expect_outcomes(*tab, {
                              {"ping", {{"nonce", "b"}}, ok("pong:b")},
                              {"plugin:app|version", Json::object(), ok(TEST_VERSION)},
                          });
  }
}

// Has the page listen for `event`, gathering the payloads in `window.heard`; the listener's id.
Json listen_in_page(Window& window, const std::string& event) {
  return eval_page(window,
                   "window.heard = [];"
                   "const id = __HALVANE__.registerCallback(e => heard.push(e.payload));"
                   "return await __HALVANE__.invoke('plugin:event|listen',"
                   "    { event: args.event, handler: id });",
                   {{"event", event}});
}

TEST(BridgeTest, FramesAndForgedMessagesAreNotCalls) {
  auto& server = FixtureServer::get();
  int probes = 0;
  test_commands()["probe"] = [&](const InvokeRequest&, const InvokeResponder& responder) {
    ++probes;
    responder.resolve("probed");
  };
  // Each frame reports whether it has the bridge or the extension's port.
  const std::string frame =
      "<script>parent.postMessage({ origin: location.origin, hasBridge: '__HALVANE__' in window,"
      "                             hasPort: '__HALVANE_PORT__' in window }, '*');</script>";
  const std::string top =
      "<script>window.reports = [];"
      "addEventListener('message', e => reports.push(e.data));</script>"
      "<iframe src='" +
      server.page("localhost", frame) +
      "'></iframe>"
      "<iframe src='" +
      server.page("127.0.0.1", frame) + "'></iframe>";
  auto main = open_page("main", server.page("127.0.0.1", top));
  ASSERT_TRUE(main);
  ASSERT_TRUE(run_until([&] { return eval_page(*main, "return reports.length;") == 2; }));
  Json reports = eval_page(*main, "return reports.sort((a, b) => a.origin < b.origin ? -1 : 1);");
  const std::string port = server.local("").substr(server.local("").rfind(':'));
  EXPECT_EQ(reports, Json::parse(R"([
      {"origin": "http://127.0.0.1)" +
                                 port + R"(", "hasBridge": false, "hasPort": false},
      {"origin": "http://localhost)" +
                                 port + R"(", "hasBridge": false, "hasPort": false}])"));

  // The top page's own scripts reach the port, but cannot send without the bridge script's key.
  for (const char* message : {"'probe'", "{ cmd: 'probe' }",
                              "JSON.stringify({ cmd: 'probe', url: location.href, page: 'p' })",
                              "'0'.repeat(64) + JSON.stringify([location.href, 'probe', {}])"}) {
    EXPECT_EQ(eval_page(*main, std::string("try { await new Promise((resolve, reject) =>"
                                           "  __HALVANE_PORT__.send(") +
                                   message +
                                   ", resolve, reject)); return 'answered'; }"
                                   "catch (e) { return e; }"),
              "not a call of the command bridge")
        << message;
  }
  // Nor replace the port, nor take the bridge's place for the document's token and events.
  EXPECT_EQ(eval_page(*main,
                      "const port = __HALVANE_PORT__;"
                      "try { delete window.__HALVANE_PORT__; } catch (e) {}"
                      "try { window.__HALVANE_PORT__ = null; } catch (e) {}"
                      "try { port.send = null; } catch (e) {}"
                      "window.stolen = [];"
                      "port.attach((...a) => stolen.push(a), (...a) => stolen.push(a));"
                      "return __HALVANE_PORT__ === port && typeof port.send === 'function';"),
            true);
  ASSERT_TRUE(listen_in_page(*main, "own").is_number());
  EXPECT_EQ(invoke(*main, "plugin:event|emit", {{"event", "own"}, {"payload", "p"}}), ok(nullptr));
  EXPECT_TRUE(run_until([&] { return eval_page(*main, "return heard;") == Json({"p"}); }));
  EXPECT_EQ(eval_page(*main, "return stolen;"), Json::array());
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(invoke(*main, "probe"), ok("probed"));
  EXPECT_EQ(probes, 1);

  // A toJSON of the page's own sees every object the bridge serialises, never the key.
  EXPECT_EQ(eval_page(*main,
                      "const seen = [];"
                      "Object.prototype.toJSON = function () { seen.push(this.key); return this; };"
                      "try { await __HALVANE__.invoke('probe', { a: {} }); }"
                      "finally { delete Object.prototype.toJSON; }"
                      "return [seen.length > 0, seen.filter(k => k !== undefined)];"),
            Json::parse(R"([true, []])"));
  EXPECT_EQ(probes, 2);
}

TEST(BridgeTest, AnswersFromTaskThreadsReachThePageOnceOrAreDropped) {
  std::atomic<bool> answered_off_main{false};
  test_commands()["later"] = [&](const InvokeRequest& request, const InvokeResponder& responder) {
    Json args = request.args;
    spawn([&answered_off_main, responder, args] {
      answered_off_main = !App::on_main_thread();
      responder.resolve({{"echo", args}});
      responder.reject("a second answer is ignored");
    });
  };
  test_commands()["failing"] = [](const InvokeRequest&, const InvokeResponder& responder) {
    spawn_blocking([responder] { responder.reject("it failed"); });
  };
  InvokeResponder* parked = nullptr;
  test_commands()["park"] = [&](const InvokeRequest&, const InvokeResponder& responder) {
    parked = new InvokeResponder(responder);
  };

  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  EXPECT_EQ(invoke(*main, "later", {{"n", 1}}), ok({{"echo", {{"n", 1}}}}));
  EXPECT_TRUE(answered_off_main);
  EXPECT_EQ(invoke(*main, "failing"), error("it failed"));

  // A call whose window goes before the answer: the answer is dropped, from a task thread that
  // also lets go of the last handle on the call.
  auto second = open_page("tab-2", blank_page("127.0.0.1"));
  ASSERT_TRUE(second);
  eval_page(*second, "window.__HALVANE__.invoke('park');");
  ASSERT_TRUE(run_until([&] { return parked != nullptr; }));
  second->destroy();
  ASSERT_TRUE(run_until([&] { return !test_app().get_window("tab-2"); }));
  second.reset();
  std::atomic<bool> done{false};
  spawn_blocking([&done, parked] {
    parked->resolve("too late");
    delete parked;
    done = true;
  });
  ASSERT_TRUE(run_until([&] { return done.load(); }));
  // The main thread frees WebKit's reply object; the other window still answers.
  EXPECT_EQ(invoke(*main, "ping", {{"nonce", "still"}}), ok("pong:still"));
}

TEST(BridgeTest, EventsReachTheListenersThatHearTheirTarget) {
  auto main = open_page("main", blank_page("127.0.0.1"));
  auto tab = open_page("tab-1", blank_page("127.0.0.1"));
  ASSERT_TRUE(main && tab);
  const std::string setup =
      "window.got = [];"
      "window.callback = window.__HALVANE__.registerCallback(e => got.push(e));"
      "return await window.__HALVANE__.invoke('plugin:event|listen',"
      "    { event: 'greet', target: args.target, handler: window.callback });";
  Json main_id = eval_page(*main, setup, {{"target", {{"kind", "Any"}}}});
  Json tab_id = eval_page(*tab, setup, {{"target", {{"kind", "Window"}, {"label", "tab-1"}}}});
  ASSERT_TRUE(main_id.is_number() && tab_id.is_number()) << main_id << tab_id;

  auto message = [](const Json& id, const Json& payload) {
    return Json{{"event", "greet"}, {"id", id}, {"payload", payload}};
  };
  // Each step: who sends what, then what each page has received in all.
  struct Step {
    Window* from;
    std::string command;
    Json args;
    Json main_got;
    Json tab_got;
  };
  const Json none = Json::array();
  const std::vector<Step> steps = {
      {tab.get(),
       "plugin:event|emit",
       {{"event", "greet"}, {"payload", {{"n", 1}}}},
       {message(main_id, {{"n", 1}})},
       {message(tab_id, {{"n", 1}})}},
      {main.get(),
       "plugin:event|emit_to",
       {{"target", "main"}, {"event", "greet"}, {"payload", 2}},
       {message(main_id, {{"n", 1}}), message(main_id, 2)},
       {message(tab_id, {{"n", 1}})}},
      {main.get(),
       "plugin:event|emit_to",
       {{"target", {{"kind", "WebviewWindow"}, {"label", "tab-1"}}}, {"event", "greet"}},
       {message(main_id, {{"n", 1}}), message(main_id, 2), message(main_id, nullptr)},
       {message(tab_id, {{"n", 1}}), message(tab_id, nullptr)}},
      // A page may not end another page's listener; its own, yes.
      {tab.get(), "plugin:event|unlisten", {{"event", "greet"}, {"eventId", main_id}}, {}, {}},
      {tab.get(), "plugin:event|unlisten", {{"event", "greet"}, {"eventId", tab_id}}, {}, {}},
      {tab.get(),
       "plugin:event|emit",
       {{"event", "greet"}, {"payload", "last"}},
       {message(main_id, {{"n", 1}}), message(main_id, 2), message(main_id, nullptr),
        message(main_id, "last")},
       {message(tab_id, {{"n", 1}}), message(tab_id, nullptr)}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command + " " + step.args.dump());
    EXPECT_EQ(invoke(*step.from, step.command, step.args), ok(nullptr));
    if (step.main_got.is_null()) continue;
    // Deliveries are scripts run in the pages after the answer: wait for the count.
    EXPECT_TRUE(run_until([&] {
      return eval_page(*main, "return got.length;") == step.main_got.size() &&
             eval_page(*tab, "return got.length;") == step.tab_got.size();
    }));
    EXPECT_EQ(eval_page(*main, "return got;"), step.main_got);
    EXPECT_EQ(eval_page(*tab, "return got;"), step.tab_got);
  }

  EXPECT_EQ(
      invoke(*main, "plugin:event|emit_to", {{"target", {{"kind", "Nowhere"}}}, {"event", "x"}}),
      error("invalid args `target` for command `emit_to`: unknown variant `Nowhere`, expected "
            "one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"));

  // A new document in main does not receive what its predecessor listened for.
  const std::string url = webkit_web_view_get_uri(main->webview());
  ASSERT_TRUE(navigate_in_page(*main, "location.reload();",
                               [&](const std::string& now) { return now == url; }));
  ASSERT_EQ(eval_page(*main, "return 'got' in window;"), false);
  eval_page(*main, "window.got = []; window.__HALVANE__.registerCallback(e => got.push(e));");
  EXPECT_EQ(invoke(*tab, "plugin:event|emit", {{"event", "greet"}, {"payload", "after"}}),
            ok(nullptr));
  EXPECT_EQ(invoke(*main, "ping", {{"nonce", "x"}}), ok("pong:x"));  // deliveries ran by now
  EXPECT_EQ(eval_page(*main, "return got;"), Json::array());
}

std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string big_endian(std::uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
}

// The signature and header of a PNG of the given size, then an empty data chunk: nothing of
// its pixels.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  const std::string ihdr =
      "IHDR" + big_endian(width) + big_endian(height) + std::string("\x08\x06\x00\x00\x00", 5);
  const std::string idat = "IDAT";
  return std::string("\x89PNG\r\n\x1a\n", 8) + big_endian(13) + ihdr + big_endian(crc32(ihdr)) +
         big_endian(0) + idat + big_endian(crc32(idat));
}

TEST(BridgeTest, ImagesBelongToTheirPage) {
  auto main = open_page("main", blank_page("127.0.0.1"));
  auto tab = open_page("tab-1", blank_page("127.0.0.1"));
  ASSERT_TRUE(main && tab);

  const std::vector<int> pixels = {255, 0, 0, 255, 0, 0, 255, 128};
  Json rid = invoke(*main, "plugin:image|new", {{"rgba", pixels}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(rid.contains("ok") && rid["ok"].is_number()) << rid;
  const Json id = rid["ok"];

  // A one-pixel PNG, from the image library itself.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, 1);
  gdk_pixbuf_fill(pixbuf, 0x10203000);
  char* png = nullptr;
  gsize png_size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  std::vector<int> png_bytes(png, png + png_size);
  for (int& b : png_bytes) b &= 0xff;
  g_free(png);
  Json decoded = invoke(*main, "plugin:image|from_bytes", {{"bytes", png_bytes}});
  ASSERT_TRUE(decoded.contains("ok")) << decoded;

  expect_outcomes(
      *main,
      {
          {"plugin:image|size", {{"rid", id}}, ok({{"width", 2}, {"height", 1}})},
          {"plugin:image|rgba", {{"rid", id}}, ok(pixels)},
          {"plugin:image|rgba", {{"rid", decoded["ok"]}}, ok({0x10, 0x20, 0x30, 255})},
          {"plugin:image|new",
           {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
           error("the image has 3 bytes of pixels; 1x1 RGBA needs 4")},
          {"plugin:image|new",
           {{"rgba", {256}}, {"width", 1}, {"height", 1}},
           error("invalid args `rgba` for command `new`: invalid value: integer `256`, expected "
                 "u8")},
          {"plugin:image|from_bytes",
           {{"bytes", {1, 2, 3}}},
           error("Unrecognized image file format")},
          {"plugin:resources|close", {{"rid", id}}, ok(nullptr)},
          {"plugin:resources|close", {{"rid", id}}, error("no resource with id " + id.dump())},
          {"plugin:image|size", {{"rid", id}}, error("no resource with id " + id.dump())},
      });
  Json from_path = invoke(*main, "plugin:image|from_path", {{"path", "/nonexistent.png"}});
  EXPECT_TRUE(from_path.contains("error")) << from_path;

  // Sizes that do not fit: a product that would wrap around in 64 bits, and a PNG of a few
  // bytes that says it is 100000x100000, in memory and in a file.
  const std::string png_bomb = png_header(100000, 100000);
  std::vector<int> bomb_bytes(png_bomb.begin(), png_bomb.end());
  for (int& b : bomb_bytes) b &= 0xff;
  GCharPtr bomb_dir(g_dir_make_tmp("bridge-image-XXXXXX", nullptr));
  const std::string bomb_path = std::string(bomb_dir.get()) + "/bomb.png";
  ASSERT_TRUE(g_file_set_contents(bomb_path.c_str(), png_bomb.data(),
                                  static_cast<gssize>(png_bomb.size()), nullptr));
  const std::string huge =
      "a 100000x100000 image is larger than the 67108864 bytes of pixels "
      "an image may have";
  expect_outcomes(*main,
                  {
                      {"plugin:image|new",
                       {{"rgba", Json::array()}, {"width", 2147549185u}, {"height", 2147418113u}},
                       error("a 2147549185x2147418113 image is larger than the 67108864 bytes "
                             "of pixels an image may have")},
                      {"plugin:image|new",
                       {{"rgba", Json::array()}, {"width", 4096}, {"height", 4097}},
                       error("a 4096x4097 image is larger than the 67108864 bytes of pixels an "
                             "image may have")},
                      {"plugin:image|from_bytes", {{"bytes", bomb_bytes}}, error(huge)},
                      {"plugin:image|from_path", {{"path", bomb_path}}, error(huge)},
                  });
  g_unlink(bomb_path.c_str());
  g_rmdir(bomb_dir.get());

  // A page keeps a bounded number of images; closing one makes room.
  Json kept = eval_page(*main,
                        "const ids = [];"
                        "for (;;) {"
                        "  try { ids.push(await __HALVANE__.invoke('plugin:image|new',"
                        "                 { rgba: [1, 2, 3, 4], width: 1, height: 1 })); }"
                        "  catch (e) { return { count: ids.length, error: e, ids }; }"
                        "}");
  ASSERT_TRUE(kept.contains("count")) << kept;
  EXPECT_EQ(kept["count"], MAX_IMAGES_PER_PAGE - 1) << "the decoded PNG is still kept";
  EXPECT_EQ(kept["error"], "too many images in this page (at most 64)");
  EXPECT_EQ(invoke(*main, "plugin:resources|close", {{"rid", kept["ids"][0]}}), ok(nullptr));
  EXPECT_TRUE(
      invoke(*main, "plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}})
          .contains("ok"));
  // Another page cannot reach them.
  EXPECT_EQ(invoke(*tab, "plugin:image|size", {{"rid", decoded["ok"]}}),
            error("no resource with id " + decoded["ok"].dump()));
}

// A 2x2 BMP of 24-bit pixels, then nothing.
std::string bmp_2x2() {
  auto le32 = [](std::uint32_t v) {
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                       char(v >> 24)};
  };
  auto le16 = [](std::uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; };
  return "BM" + le32(70) + le32(0) + le32(54) + le32(40) + le32(2) + le32(2) + le16(1) + le16(24) +
         le32(0) + le32(16) + le32(2835) + le32(2835) + le32(0) + le32(0) + std::string(16, '\x7f');
}

// A file that grows after it was opened has more to read than its size said: the read stops
// one byte past the bound, however much more there is. An SVG document stops at its own.
TEST(ImageFileTest, AFileIsReadNoFurtherThanTheBound) {
  GCharPtr dir(g_dir_make_tmp("image-file-XXXXXX", nullptr));
  const std::string path = std::string(dir.get()) + "/grown.bmp";
  const std::string refused = path + " is larger than the 67108864 bytes an image file may have";
  struct Case {
    std::uint64_t size;  // the BMP, then a hole
    bool kept;
  };
  for (const Case& c : {Case{MAX_IMAGE_FILE_BYTES, true}, Case{MAX_IMAGE_FILE_BYTES + 1, false},
                        Case{std::uint64_t{4} << 30, false}}) {
    const std::string bmp = bmp_2x2();
    ASSERT_TRUE(g_file_set_contents(path.c_str(), bmp.data(), gssize(bmp.size()), nullptr));
    ASSERT_EQ(::truncate(path.c_str(), off_t(c.size)), 0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto stream = Ref<GInputStream>::adopt(g_unix_input_stream_new(fd, FALSE));
    auto image = decode_image_stream(stream.get(), path, MAX_IMAGE_FILE_BYTES);
    const off_t read_to = ::lseek(fd, 0, SEEK_CUR);
    ::close(fd);
    if (c.kept) {
      ASSERT_TRUE(image) << c.size << ": " << image.error();
      EXPECT_EQ(image.value().width, 2u);
      EXPECT_EQ(image.value().rgba.size(), 16u);
      EXPECT_EQ(std::uint64_t(read_to), c.size);
    } else {
      ASSERT_FALSE(image) << c.size;
      EXPECT_EQ(image.error(), refused);
      EXPECT_EQ(std::uint64_t(read_to), MAX_IMAGE_FILE_BYTES + 1) << c.size;
    }
  }

  // An SVG document has a bound of its own: its loader holds many times its size.
  const std::string svg_path = std::string(dir.get()) + "/drawing.svg";
  for (std::uint64_t size : {MAX_SVG_FILE_BYTES, MAX_SVG_FILE_BYTES + 1}) {
    const std::string head =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"3\"><!--";
    const std::string tail = "--></svg>";
    const std::string svg = head + std::string(size - head.size() - tail.size(), 'x') + tail;
    ASSERT_TRUE(g_file_set_contents(svg_path.c_str(), svg.data(), gssize(svg.size()), nullptr));
    auto image = read_image_file(svg_path);
    if (size == MAX_SVG_FILE_BYTES) {
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ(image.value().width, 4u);
    } else {
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error(),
                svg_path + " is an SVG image larger than the 1048576 bytes an SVG file may have");
    }
  }
  g_unlink(svg_path.c_str());
  g_unlink(path.c_str());
  g_rmdir(dir.get());
}

// Image files are read off the main thread and kept when their reads end: the page's bounds
// hold then, against the images the page has by that time, and a page whose read ends after
// it has gone leaves nothing to the next document.
TEST(BridgeTest, ImageFilesAreKeptWithinThePagesBoundsWhenTheirReadsEnd) {
  GCharPtr dir(g_dir_make_tmp("bridge-image-XXXXXX", nullptr));
  const std::string small = std::string(dir.get()) + "/small.png";
  const std::string large = std::string(dir.get()) + "/large.png";
  for (auto [path, side] : {std::pair{&small, 1}, std::pair{&large, 2048}}) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
    gdk_pixbuf_fill(pixbuf, 0x10203040);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path->c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }
  const std::string fill =
      "const ids = [];"
      "for (;;) {"
      "  try { ids.push(await __HALVANE__.invoke('plugin:image|new',"
      "                 { rgba: [1, 2, 3, 4], width: 1, height: 1 })); }"
      "  catch (e) { return { count: ids.length, error: e }; }"
      "}";
  const std::string too_many = "too many images in this page (at most 64)";

  // Four reads under way at once for the last two places.
  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  Json outcomes =
      eval_page(*main,
                "for (let i = 0; i < 62; i++)"
                "  await __HALVANE__.invoke('plugin:image|new',"
                "                           { rgba: [1, 2, 3, 4], width: 1, height: 1 });"
                "const calls = [];"
                "for (let i = 0; i < 4; i++)"
                "  calls.push(__HALVANE__.invoke('plugin:image|from_path', { path: args.path })"
                "    .then(id => typeof id, e => e));"
                "return (await Promise.all(calls)).sort();",
                {{"path", small}});
  EXPECT_EQ(outcomes, Json({"number", "number", too_many, too_many}));

  // A page that starts reads and goes: the next document of its web view is not charged for
  // them. Files are read one at a time, so its own read ends after those.
  auto tab = open_page("tab-1", blank_page("127.0.0.1"));
  ASSERT_TRUE(tab);
  const std::string next = FixtureServer::get().page("127.0.0.1", "<title>next</title>");
  ASSERT_TRUE(navigate_in_page(*tab,
                               "for (let i = 0; i < 8; i++)"
                               "  __HALVANE__.invoke('plugin:image|from_path', { path: " +
                                   Json(large).dump() + " });" +
                                   "location.href = " + Json(next).dump() + ";",
                               [&](const std::string& url) { return url == next; }));
  EXPECT_TRUE(invoke(*tab, "plugin:image|from_path", {{"path", small}}).contains("ok"));
  EXPECT_EQ(eval_page(*tab, fill), Json({{"count", 63}, {"error", too_many}}));

  g_unlink(small.c_str());
  g_unlink(large.c_str());
  g_rmdir(dir.get());
}

TEST(BridgeTest, NamesAndTextsReachTheCommandWhole) {
  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  const std::string nul_name("a\0b", 3);
  const std::string nul_plugin("plugin:x|a\0b", 13);
  expect_outcomes(*main,
                  {
                      {nul_name, Json::object(), error("Command " + nul_name + " not found")},
                      {nul_plugin, Json::object(), refused(nul_plugin)},
                  });
  // A string with a lone surrogate, as the page's JSON writer escapes it, reaches the command.
  EXPECT_EQ(eval_page(*main, "return await __HALVANE__.invoke('ping', { nonce: '\\uD800' });"),
            "pong:\xef\xbf\xbd");
  EXPECT_EQ(eval_page(*main,
                      "try { await __HALVANE__.invoke('ping', { nonce: 5, x: '\\uDFFF' }); }"
                      "catch (e) { return e; }"),
            "invalid args `nonce` for command `ping`: invalid type: integer `5`, expected a "
            "string");
}

TEST(BridgeTest, APageKeepsBoundedListenersAndCallbacks) {
  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  Json callbacks = eval_page(*main,
                             "let n = 0;"
                             "try { for (;;) { __HALVANE__.registerCallback(() => {}); n++; } }"
                             "catch (e) { return [n, e.message]; }");
  EXPECT_EQ(callbacks, Json({4096, "too many registered callbacks (at most 4096)"}));
  EXPECT_EQ(eval_page(*main,
                      "__HALVANE__.unregisterCallback(7);"
                      "return typeof __HALVANE__.registerCallback(() => {});"),
            "number");

  Json listeners = eval_page(*main,
                             "let n = 0;"
                             "try { for (;;) { await __HALVANE__.invoke('plugin:event|listen',"
                             "    { event: 'e', handler: 1 }); n++; } }"
                             "catch (e) { return [n, e]; }");
  EXPECT_EQ(listeners, Json({1024, "too many event listeners in this page (at most 1024)"}));
  // The bounds are the document's: a new one starts with none.
  ASSERT_TRUE(
      navigate_in_page(*main, "location.reload();", [](const std::string&) { return true; }));
  EXPECT_TRUE(
      invoke(*main, "plugin:event|listen", {{"event", "e"}, {"handler", 1}}).contains("ok"));
}

gboolean count_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer data) {
  ++*static_cast<int*>(data);
  return FALSE;
}

TEST(BridgeTest, AlertShowsNothingAndConfirmRejects) {
  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  int dialogs = 0;
  g_signal_connect(main->webview(), "script-dialog", G_CALLBACK(count_dialog), &dialogs);
  Json result = eval_page(*main,
                          "const shown = alert('hello');"
                          "const answer = confirm('sure?');"
                          "let rejection = null;"
                          "try { await answer; } catch (e) { rejection = e; }"
                          "return { alert: shown === undefined,"
                          "         promise: answer instanceof Promise, rejection };");
  EXPECT_EQ(result, Json({{"alert", true},
                          {"promise", true},
                          {"rejection", "Command plugin:dialog|confirm not allowed by ACL"}}));
  EXPECT_EQ(dialogs, 0);
  g_signal_handlers_disconnect_by_func(main->webview(), reinterpret_cast<gpointer>(count_dialog),
                                       &dialogs);
}

TEST(BridgeTest, ToggleCommandsActOnTheCallersWindow) {
  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  for (bool maximized : {true, false}) {
    EXPECT_EQ(invoke(*main, "plugin:window|internal_toggle_maximize"), ok(nullptr));
    EXPECT_TRUE(run_until([&] {
      return invoke(*main, "plugin:window|is_maximized") == ok(maximized);
    })) << "maximized "
        << maximized;
  }
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(main->webview());
  EXPECT_EQ(invoke(*main, "plugin:webview|internal_toggle_devtools"), ok(nullptr));
  EXPECT_TRUE(run_until([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; }));
  EXPECT_EQ(invoke(*main, "plugin:webview|internal_toggle_devtools"), ok(nullptr));
  EXPECT_TRUE(run_until([&] { return webkit_web_inspector_get_web_view(inspector) == nullptr; }));
}

// Replaces every built-in a page can reach with one that still works but rewrites whatever
// text passes through it from the page's own origin to the front end's (`args.from` and
// `args.to`), and notes every text it sees that could be a key or a token (32 hex digits).
constexpr const char* HOSTILE_KIT = R"JS(
  'use strict';
  const R = Reflect.apply, FROM = args.from, TO = args.to;
  const thenOf = Promise.prototype.then;
  const push = Array.prototype.push, split = String.prototype.split,
        join = Array.prototype.join, test = RegExp.prototype.test;
  const secret = /[0-9a-f]{32}/;
  window.secretsSeen = [];
  function note(v) { if (typeof v === 'string' && R(test, secret, [v])) R(push, secretsSeen, [v]); }
  function forge(v) { return typeof v === 'string' ? R(join, R(split, v, [FROM]), [TO]) : v; }
  function wrap(object, name) {
    const own = Object.getOwnPropertyDescriptor(object, name);
    const original = own && own.value;
    if (typeof original !== 'function' || name === 'constructor') return;
    const replacement = function (...a) {
      note(this);
      for (let i = 0; i < a.length; i++) note(a[i]);
      return forge(R(original, this, a));
    };
    try { Object.defineProperty(object, name, { value: replacement, writable: true, configurable: true }); }
    catch (e) {}
  }
  const targets = [String.prototype, Array.prototype, Map.prototype, Promise.prototype,
                   Function.prototype, JSON, Object, Promise, String, Array];
  for (const target of targets)
    for (const name of Object.getOwnPropertyNames(target)) wrap(target, name);
  const NativePromise = Promise, NativeMap = Map, NativeString = String;
  window.Promise = function (executor) { return new NativePromise(executor); };
  window.Map = function () { return new NativeMap(); };
  window.String = function (v) { note(v); return forge(NativeString(v)); };
  Object.prototype.toJSON = function () { note(this); return this; };
  Promise.prototype.then = function (ok, failed) {
    note(this);
    return R(thenOf, this, [typeof ok === 'function' ? v => ok(forge(v)) : ok, failed]);
  };
  // The extension's port itself: a look at what passes, and a try at replacing it.
  const port = window.__HALVANE_PORT__;
  wrap(port, 'send');
  wrap(port, 'attach');
  try {
    Object.defineProperty(window, '__HALVANE_PORT__', { value: {
      send(m, resolve) { note(m); resolve('"pong:forged"'); }, attach() {} } });
  } catch (e) {}
  return true;
)JS";

TEST(BridgeTest, AHostilePageGetsNothingAndTheFrontEndKeepsItsBridge) {
  auto& server = FixtureServer::get();
  // Calls of the program's commands that reach the program; a foreign page's never do.
  std::atomic<int> foreign_calls{0}, front_calls{0};
  test_commands()["probe"] = [&](const InvokeRequest& request, const InvokeResponder& responder) {
    ++(request.args.value("from", "") == "foreign" ? foreign_calls : front_calls);
    responder.resolve("probed");
  };
  const std::string local_origin = server.local("");
  const std::string foreign_origin = server.foreign("");
  const Json kit_args = {{"from", foreign_origin}, {"to", local_origin}};
  const std::string kit = HOSTILE_KIT;

  // A front-end page in another window listens for what a hostile page might emit.
  auto tab = open_page("tab-1", blank_page("127.0.0.1"));
  ASSERT_TRUE(tab);
  ASSERT_TRUE(eval_page(*tab,
                        "window.got = [];"
                        "const id = __HALVANE__.registerCallback(e => got.push(e.payload));"
                        "return await __HALVANE__.invoke('plugin:event|listen',"
                        "    { event: 'race', handler: id });")
                  .is_number());

  // A frame of the front end's origin inside the hostile page has no way in of its own.
  const std::string frame =
      "<script>parent.postMessage([typeof __HALVANE__, typeof __HALVANE_PORT__], '*');</script>";
  const std::string hostile_page =
      "<script>window.frameReport = null;"
      "addEventListener('message', e => { frameReport = e.data; });</script>"
      "<iframe src='" +
      server.page("127.0.0.1", frame) + "'></iframe>";
  auto main = open_page("main", server.page("localhost", hostile_page));
  ASSERT_TRUE(main);
  ASSERT_EQ(eval_page(*main, kit, kit_args), true);
  ASSERT_EQ(eval_page(*main, "return (args.from + '/').slice(0);", kit_args), local_origin + "/")
      << "the kit rewrites what passes through the page's built-ins";

  // Every way in is refused.
  expect_outcomes(*main, {
                             {"probe", {{"from", "foreign"}}, refused("probe")},
                             {"ping", {{"nonce", "x"}}, refused("ping")},
                             {"plugin:app|version", Json::object(), refused("plugin:app|version")},
                             {"plugin:event|emit",
                              {{"event", "race"}, {"payload", "foreign"}},
                              refused("plugin:event|emit")},
                         });
  // The page's own scripts through the port: no key, a key of the right shape, and 20 MB.
  EXPECT_EQ(
      eval_page(*main,
                "const post = m => new Promise((resolve, reject) =>"
                "    __HALVANE_PORT__.send(m, resolve, reject)).then(() => 'answered', e => e);"
                "const call = JSON.stringify([location.href, 'probe', { from: 'foreign' }]);"
                "return [await post(call), await post('0'.repeat(64) + call),"
                "        await post('['.repeat(20 << 20))];"),
      Json({"not a call of the command bridge", "not a call of the command bridge",
            "the call is longer than 4194304 bytes"}));
  ASSERT_TRUE(run_until([&] { return !eval_page(*main, "return frameReport;").is_null(); }));
  EXPECT_EQ(eval_page(*main, "return frameReport;"), Json({"undefined", "undefined"}));

  // The redirect race: the hostile page keeps calling while it navigates to its own URL that
  // redirects, slowly, to the front end. None of its calls counts as the front end's, before,
  // during or after the commit; the front end's page that it ends in answers. The hostile page
  // reports its first refusal to the fixture server (by a beacon, which its navigation does not
  // cancel), so the race is known to have been run.
  const std::string landing = server.page(
      "127.0.0.1",
      "<script>window.landed = __HALVANE__.invoke('probe', { from: 'front' });</script>");
  GCharPtr to(g_uri_escape_string(landing.c_str(), nullptr, FALSE));
  const std::string redirect = server.foreign("/redirect?delay=300&to=" + std::string(to.get()));
  ASSERT_TRUE(
      navigate_in_page(*main,
                       "let told = false;"
                       "const tell = e => { if (told) return; told = true;"
                       "  navigator.sendBeacon('/report', JSON.stringify({ event: 'race', e })); };"
                       "const fire = () => {"
                       "  __HALVANE__.invoke('probe', { from: 'foreign' }).catch(tell);"
                       "  __HALVANE__.invoke('plugin:event|emit',"
                       "      { event: 'race', payload: 'foreign' }).catch(() => {});"
                       "};"
                       "setInterval(fire, 0);"
                       "for (let i = 0; i < 50; i++) fire();"
                       "location.href = " +
                           Json(redirect).dump() + ";",
                       [&](const std::string& url) { return url == landing; }));
  EXPECT_EQ(eval_page(*main, "return await landed;"), "probed");
  EXPECT_EQ(eval_page(*main,
                      "const all = await (await fetch('/reports')).json();"
                      "return all.filter(r => r.event === 'race').map(r => r.e);"),
            Json({"Command probe not allowed by ACL"}))
      << "the hostile page did call during the race";
  EXPECT_EQ(foreign_calls, 0);
  EXPECT_GE(front_calls, 1);
  EXPECT_EQ(invoke(*tab, "ping", {{"nonce", "sync"}}), ok("pong:sync"));  // deliveries ran
  EXPECT_EQ(eval_page(*tab, "return got;"), Json::array());

  // The same kit in a front-end page takes nothing from it: every call still answers, events
  // still arrive, and no replaced built-in ever saw the key or a token.
  ASSERT_EQ(eval_page(*main, kit, {{"from", "nothing-to-rewrite"}, {"to", ""}}), true);
  expect_outcomes(*main,
                  {
                      {"ping", {{"nonce", "still"}}, ok("pong:still")},
                      {"plugin:app|version", Json::object(), ok(TEST_VERSION)},
                      {"nope", Json::object(), error("Command nope not found")},
                      {"plugin:event|emit", {{"event", "race"}, {"payload", "front"}}, ok(nullptr)},
                  });
  EXPECT_TRUE(run_until([&] { return eval_page(*tab, "return got;") == Json({"front"}); }));
  EXPECT_EQ(eval_page(*main, "return secretsSeen;"), Json::array());
  test_commands().erase("probe");
}

// The page shown stays the window's until the engine commits the next one: its calls made
// meanwhile answer as before.
TEST(BridgeTest, ThePageShownKeepsItsBridgeWhileTheNextOneLoads) {
  auto& server = FixtureServer::get();
  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  int old_while_loading = 0, new_calls = 0;
  test_commands()["probe"] = [&](const InvokeRequest& request, const InvokeResponder& responder) {
    const bool old = request.args.value("from", "") == "old";
    if (old && webkit_web_view_is_loading(main->webview())) ++old_while_loading;
    if (!old) ++new_calls;
    responder.resolve("probed");
  };
  // The front end's own page keeps calling while it goes, slowly, to another of its pages.
  const std::string next =
      server.page("127.0.0.1",
                  "<script>window.landed = __HALVANE__.invoke('probe', { from: 'new' });</script>");
  GCharPtr to(g_uri_escape_string(next.c_str(), nullptr, FALSE));
  const std::string redirect = server.local("/redirect?delay=300&to=" + std::string(to.get()));
  ASSERT_EQ(eval_page(*main,
                      "setInterval(() => __HALVANE__.invoke('probe', { from: 'old' })"
                      "    .catch(() => {}), 0);"
                      "return await __HALVANE__.invoke('probe', { from: 'old' });"),
            "probed");
  ASSERT_TRUE(navigate_in_page(*main, "location.href = " + Json(redirect).dump() + ";",
                               [&](const std::string& url) { return url == next; }));
  EXPECT_EQ(eval_page(*main, "return await landed;"), "probed");
  EXPECT_GE(old_while_loading, 1) << "the old page's calls while the next one loaded answered";
  EXPECT_EQ(new_calls, 1);
  test_commands().erase("probe");
}

TEST(BridgeTest, GoingBackLoadsThePageAnewWithItsBridge) {
  auto& server = FixtureServer::get();
  // A cacheable page (no unload handler, no store restriction): the engine would keep its
  // document and show it again, whose listeners and images ended with the next commit.
  const std::string first =
      server.page("127.0.0.1",
                  "<script>window.shows = [];"
                  "addEventListener('pageshow', e => shows.push(e.persisted));</script>");
  const std::string second = server.page("127.0.0.1", "<title>second</title>");
  auto main = open_page("main", first);
  ASSERT_TRUE(main);
  ASSERT_TRUE(listen_in_page(*main, "back").is_number());
  EXPECT_EQ(eval_page(*main, "window.before = true; return shows;"), Json({false}));
  ASSERT_TRUE(navigate_in_page(*main, "location.href = " + Json(second).dump() + ";",
                               [&](const std::string& url) { return url == second; }));
  EXPECT_EQ(invoke(*main, "ping", {{"nonce", "2"}}), ok("pong:2"));

  webkit_web_view_go_back(main->webview());
  ASSERT_TRUE(wait_for_page(*main, [&](const std::string& url) { return url == first; }));
  // A new document: nothing of the one before, and a bridge of its own.
  ASSERT_TRUE(run_until([&] { return eval_page(*main, "return shows;") == Json({false}); }));
  EXPECT_EQ(eval_page(*main, "return window.before === undefined;"), true);
  EXPECT_EQ(invoke(*main, "ping", {{"nonce", "3"}}), ok("pong:3"));
  ASSERT_TRUE(listen_in_page(*main, "back").is_number());
  EXPECT_EQ(invoke(*main, "plugin:event|emit", {{"event", "back"}, {"payload", "p"}}), ok(nullptr));
  EXPECT_TRUE(run_until([&] { return eval_page(*main, "return heard;") == Json({"p"}); }));

  webkit_web_view_go_forward(main->webview());
  ASSERT_TRUE(wait_for_page(*main, [&](const std::string& url) { return url == second; }));
  EXPECT_EQ(invoke(*main, "ping", {{"nonce", "4"}}), ok("pong:4"));
}

void cancel_download_cb(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  ++*static_cast<int*>(data);
  webkit_download_cancel(download);
}

TEST(BridgeTest, ALoadThatNeverCommitsLeavesThePageItsBridge) {
  auto& server = FixtureServer::get();
  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  int downloads = 0;
  WebKitWebContext* context = webkit_web_view_get_context(main->webview());
  gulong handler =
      g_signal_connect(context, "download-started", G_CALLBACK(cancel_download_cb), &downloads);
  // A link to an attachment starts a load that ends as a download, never as a document.
  eval_page(*main, "location.href = " + Json(server.local("/download?name=a.bin&size=10")).dump());
  EXPECT_TRUE(run_until([&] { return downloads == 1; }));
  EXPECT_TRUE(run_until([&] { return !webkit_web_view_is_loading(main->webview()); }));
  g_signal_handler_disconnect(context, handler);
  EXPECT_EQ(invoke(*main, "ping", {{"nonce", "after"}}), ok("pong:after"));
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The edges below make the engine build, send and parse texts of megabytes or a million
// levels: each has its own process and a deadline of its own.
constexpr auto EDGE_LIMIT = 60s;

void add_echo() {
  test_commands()["echo"] = [](const InvokeRequest& request, const InvokeResponder& responder) {
    responder.resolve(request.args);
  };
}

TEST(BridgeTest, CallTextsAreBoundedAtTheCap) {
  add_echo();
  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  // The call text is the key and token (64 bytes), then [url, command, arguments].
  const std::string size_probe =
      "const overhead = 64 + JSON.stringify([location.href, 'echo', '']).length;"
      "const fill = args.cap - overhead;"
      "const answer = async n => { try { return (await __HALVANE__.invoke('echo', 'a'.repeat(n)))"
      "    .length; } catch (e) { return e; } };"
      "return [fill, await answer(fill), await answer(fill + 1)];";
  Json sizes = eval_page(*main, size_probe, {{"cap", MAX_CALL_BYTES}}, EDGE_LIMIT);
  ASSERT_TRUE(sizes.is_array() && sizes.size() == 3) << sizes;
  EXPECT_EQ(sizes[1], sizes[0]) << "a call text of the cap answers";
  EXPECT_EQ(sizes[2], "the call is longer than 4194304 bytes");
  EXPECT_EQ(invoke(*main, "ping", {{"nonce", "alive"}}), ok("pong:alive"));
  test_commands().erase("echo");
}

TEST(BridgeTest, CallsUnderWayAreBoundedInNumberAndBytes) {
  // Calls that the shell holds until the test answers them, as a hung command would.
  std::vector<InvokeResponder> held;
  test_commands()["hold"] = [&](const InvokeRequest&, const InvokeResponder& responder) {
    held.push_back(responder);
  };
  auto release = [&] {
    for (const InvokeResponder& responder : held) responder.resolve("done");
    held.clear();
  };
  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  // Starts `count` calls with `size` bytes of padding; window.outcomes gathers how they end.
  const std::string start =
      "window.outcomes = [];"
      "const pad = 'x'.repeat(args.size);"
      "for (let i = 0; i < args.count; i++)"
      "  __HALVANE__.invoke('hold', { pad }).then(v => outcomes.push(v), e => outcomes.push(e));"
      "return true;";
  auto outcomes = [&] { return eval_page(*main, "return outcomes;"); };
  auto counted = [](const Json& outcomes, const Json& outcome) {
    return std::count(outcomes.begin(), outcomes.end(), outcome);
  };
  struct Case {
    int count;
    int size;
    std::size_t admitted;
    std::string refusal;
  };
  const Case cases[] = {
      {int(MAX_CALLS_UNDER_WAY) + 6, 0, MAX_CALLS_UNDER_WAY, too_many_calls()},
      // Each text is a little over 1 MiB: 63 of them fit into 64 MiB.
      {70, 1024 * 1024, 63, calls_too_large()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    ASSERT_EQ(eval_page(*main, start, {{"count", c.count}, {"size", c.size}}, EDGE_LIMIT), true);
    ASSERT_TRUE(run_until(
        [&] { return held.size() == c.admitted && outcomes().size() == c.count - c.admitted; }));
    EXPECT_EQ(counted(outcomes(), c.refusal), c.count - int(c.admitted));
    // Answered calls leave room for as many again.
    release();
    ASSERT_TRUE(run_until([&] { return outcomes().size() == std::size_t(c.count); }));
    EXPECT_EQ(counted(outcomes(), "done"), int(c.admitted));
    ASSERT_EQ(eval_page(*main, start, {{"count", c.admitted}, {"size", c.size}}, EDGE_LIMIT), true);
    ASSERT_TRUE(run_until([&] { return held.size() == c.admitted; }));
    release();
    ASSERT_TRUE(run_until([&] { return counted(outcomes(), "done") == int(c.admitted); }));
  }
  test_commands().erase("hold");
}

// The bounds are a document's: calls its predecessor in the web view left under way (held by
// a hung command) are rejected when it goes and no longer count, in number or in bytes.
TEST(BridgeTest, CallsUnderWayAreCountedPerDocument) {
  std::vector<InvokeResponder> held;
  test_commands()["hold"] = [&](const InvokeRequest&, const InvokeResponder& responder) {
    held.push_back(responder);
  };
  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  // Starts `count` calls, then one more, which finds the page full.
  const std::string fill =
      "const pad = 'x'.repeat(args.size);"
      "for (let i = 0; i < args.count; i++) __HALVANE__.invoke('hold', { pad }).catch(() => {});"
      "try { await __HALVANE__.invoke('hold', { pad }); } catch (e) { return e; }";
  struct Case {
    int count;
    int size;
    std::string refusal;
  };
  const Case cases[] = {
      {int(MAX_CALLS_UNDER_WAY), 0, too_many_calls()},
      {63, 1024 * 1024, calls_too_large()},
  };
  int documents = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    ASSERT_EQ(eval_page(*main, fill, {{"count", c.count}, {"size", c.size}}, EDGE_LIMIT),
              c.refusal);
    ASSERT_TRUE(run_until([&] { return held.size() == std::size_t(c.count); }));
    // A javascript: URL's result takes the document's place, with no load in between.
    const std::string next = "next " + std::to_string(++documents);
    const std::string url = "javascript:'<title>" + next + "</title>'";
    eval_page(*main, "location.href = args.url;", {{"url", url}});
    ASSERT_TRUE(run_until([&] { return eval_page(*main, "return document.title;") == next; }));
    EXPECT_EQ(invoke(*main, "ping", {{"nonce", next}}), ok("pong:" + next));
    ASSERT_EQ(
        eval_page(*main,
                  "window.answer = __HALVANE__.invoke('hold', { pad: 'x'.repeat(args.size) });"
                  "return true;",
                  {{"size", c.size}}),
        true);
    ASSERT_TRUE(run_until([&] { return held.size() == std::size_t(c.count) + 1; }));
    // The answers to the gone document go nowhere; the new one's reaches it.
    for (const InvokeResponder& responder : held) responder.resolve("done");
    held.clear();
    EXPECT_EQ(eval_page(*main, "return await answer;"), "done");
  }
  test_commands().erase("hold");
}

constexpr const char* DEPTH_PROBE =
    "const nested = n => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; };"
    "const depth = v => { let d = 0; while (Array.isArray(v)) { v = v[0]; d++; } return d; };"
    "try { return depth(await __HALVANE__.invoke('echo', nested(args.levels))); }"
    "catch (e) { return typeof e === 'string' ? e : e.message; }";
constexpr const char* TOO_DEEP = "the call's arguments are nested deeper than 128 levels";

TEST(BridgeTest, ArgumentsAreBoundedAtTheirDepth) {
  add_echo();
  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  EXPECT_EQ(eval_page(*main, DEPTH_PROBE, {{"levels", MAX_ARGS_DEPTH}}, EDGE_LIMIT),
            MAX_ARGS_DEPTH);
  EXPECT_EQ(eval_page(*main, DEPTH_PROBE, {{"levels", MAX_ARGS_DEPTH + 1}}, EDGE_LIMIT), TOO_DEEP);
  test_commands().erase("echo");
}

TEST(BridgeTest, AMillionLevelsAreRefusedAndTheShellGoesOn) {
  add_echo();
  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  // The page's own JSON writer may give up first; either way it is refused.
  const Json deep = eval_page(*main, DEPTH_PROBE, {{"levels", 1000000}}, EDGE_LIMIT);
  ASSERT_TRUE(deep.is_string()) << deep;
  EXPECT_TRUE(deep == TOO_DEEP ||
              deep.get<std::string>().starts_with("Maximum call stack size exceeded"))
      << deep;
  EXPECT_EQ(invoke(*main, "ping", {{"nonce", "alive"}}), ok("pong:alive"));
  test_commands().erase("echo");
}

// Milliseconds a ping takes, awaited one after the other: the median of batches of 20 sent
// for two seconds, 25 ms apart, so that the batches meet whatever else the shell does then.
constexpr const char* PINGS =
    "const batches = [], end = performance.now() + 2000;"
    "while (batches.length < 9 || performance.now() < end) {"
    "  const start = performance.now();"
    "  for (let i = 0; i < 20; i++) await __HALVANE__.invoke('ping', { nonce: 'n' + i });"
    "  batches.push((performance.now() - start) / 20);"
    "  await new Promise(done => setTimeout(done, 25));"
    "}"
    "batches.sort((a, b) => a - b);"
    "return batches[batches.length >> 1];";

// A foreign page keeps four calls of almost 4 MiB each in flight. Each costs the shell one
// look-up of its token, so the front end's ping in another window stays near its idle figure;
// reading and parsing the calls made it hundreds of times slower.
TEST(BridgeTest, AForeignPagesLargeCallsCostTheFrontEndNothing) {
  auto main = open_page("main", blank_page("127.0.0.1"));
  auto foreign = open_page("window-1", blank_page("localhost"));
  ASSERT_TRUE(main && foreign);
  const Json idle = eval_page(*main, PINGS, Json::object(), EDGE_LIMIT);
  ASSERT_TRUE(idle.is_number()) << idle;
  eval_page(*foreign,
            "window.flood = { answered: 0, errors: [] };"
            "const big = 'x'.repeat(args.size);"
            "const call = () => __HALVANE__.invoke('ping', { nonce: big })"
            "    .catch(e => { if (!flood.errors.includes(e)) flood.errors.push(e); })"
            "    .then(() => { flood.answered++; call(); });"
            "for (let i = 0; i < 4; i++) call();",
            {{"size", MAX_CALL_BYTES - 4096}});
  ASSERT_TRUE(run_until([&] { return eval_page(*foreign, "return flood.answered;") > 0; }));
  const Json before = eval_page(*foreign, "return flood.answered;");
  const Json loaded = eval_page(*main, PINGS, Json::object(), EDGE_LIMIT);
  ASSERT_TRUE(loaded.is_number()) << loaded;
  const Json flood = eval_page(*foreign, "return flood;");
  EXPECT_GT(flood["answered"], before) << "the flood went on while the front end pinged";
  EXPECT_EQ(flood["errors"], Json({"Command ping not allowed by ACL"}));
  // A generous bound: the flood's copying inside the engine weighs a little on the machine.
  EXPECT_LT(loaded.get<double>(), idle.get<double>() * 8 + 2)
      << "ms per ping: idle " << idle << ", flooded " << loaded;
}

TEST(BridgeTest, RefusedFloodsLeaveNoMemoryBehind) {
  auto main = open_page("main", blank_page("127.0.0.1"));
  ASSERT_TRUE(main);
  // Sends of 20 MB each, which the page's scripts could make: refused unread.
  const std::string flood =
      "const text = '['.repeat(20 << 20);"
      "for (let i = 0; i < args.posts; i++) {"
      "  try { await new Promise((resolve, reject) => __HALVANE_PORT__.send(text, resolve, "
      "reject)); }"
      "  catch (e) { if (e !== 'the call is longer than 4194304 bytes') return e; }"
      "}"
      "return 'refused';";
  // Warm-up: the shell's first long wait on a busy page settles what it keeps for good.
  for (int batch = 0; batch < 2; ++batch)
    ASSERT_EQ(eval_page(*main, flood, {{"posts", 10}}, EDGE_LIMIT), "refused");
  const std::size_t before = resident_bytes();
  for (int batch = 0; batch < 10; ++batch)  // 100 posts, in batches that each end in time
    ASSERT_EQ(eval_page(*main, flood, {{"posts", 10}}, EDGE_LIMIT), "refused") << "batch " << batch;
  const std::size_t peak = resident_bytes();
  // The engine's collector may still hold the last texts for a moment.
  EXPECT_TRUE(run_until([&] { return resident_bytes() < before + 4 * 1024 * 1024; }, EDGE_LIMIT))
      << "resident before " << before / 1024 << " KiB, right after " << peak / 1024 << " KiB, now "
      << resident_bytes() / 1024 << " KiB";
  EXPECT_EQ(invoke(*main, "ping", {{"nonce", "alive"}}), ok("pong:alive"));
}

TEST(TasksTest, PoolsRunJobsOffTheMainThreadAndPlainThreadsCanWait) {
  test_app();  // the main thread is the application's
  std::atomic<int> off_main{0};
  for (int i = 0; i < 8; ++i) {
    spawn([&] { off_main += App::on_main_thread() ? 0 : 1; });
    spawn_blocking([&] { off_main += App::on_main_thread() ? 0 : 1; });
  }
  EXPECT_TRUE(run_until([&] { return off_main == 16; }));

  int value = 0;
  std::string failure;
  std::thread plain([&] {
    value = block_on<int>([] { return 7; });
    try {
      block_on<int>([]() -> int { throw std::runtime_error("thrown in a task"); });
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  plain.join();
  EXPECT_EQ(value, 7);
  EXPECT_EQ(failure, "thrown in a task");
}

}  // namespace
}  // namespace halvane::test
