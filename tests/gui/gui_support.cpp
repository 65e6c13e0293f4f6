/*
 * Test support that starts a local HTTP fixture server, builds one shared application and runs
 * script inside its web views. FixtureServer::get() starts the server on first use; test_app()
 * then points the front end at it and sends each command to test_commands() before the program's
 * own handler. open_page builds a window, waits through wait_for_page and checks the bridge with
 * eval_page. eval_page runs an async JavaScript function and spins the main loop until its
 * callback marks the shared result done; invoke and navigate_in_page are built on it.
 */
#include "gui_support.h"

#include <glib/gstdio.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "lib/app_context.h"
#include "lib/capabilities.h"
#include "lib/command_bridge.h"
#include "shell/dialog_plugin.h"
#include "shell/window.h"
#include "support/test_process.h"

namespace halvane::test {

// A function-local static, so the server starts on the first call and its destructor stops it at
// process exit.
FixtureServer& FixtureServer::get() {
  static FixtureServer server;
  return server;
}

FixtureServer::FixtureServer() {
  // With port 0 the server picks a free port and writes it into this temporary directory's file.
  GCharPtr dir(g_dir_make_tmp("gui-fixture-XXXXXX", nullptr));
  const std::string port_file = std::string(dir.get()) + "/port";
  const char* argv[] = {"/usr/bin/python3", FIXTURE_SERVER,    "--port", "0",
                        "--port-file",      port_file.c_str(), nullptr};
  process_ = test::start_test_process(argv, G_SUBPROCESS_FLAGS_NONE, "the fixture server");
  // On a failed start process_ stays empty, port_ keeps 0 and the destructor does nothing.
  if (!process_) return;
  EXPECT_TRUE(run_until([&] { return g_file_test(port_file.c_str(), G_FILE_TEST_EXISTS); }))
      << "the fixture server did not start";
  // If the wait timed out the file may be missing; extraction then fails and port_ keeps 0.
  std::ifstream(port_file) >> port_;
  g_unlink(port_file.c_str());
  g_rmdir(dir.get());
}

FixtureServer::~FixtureServer() {
  if (!process_) return;
  // Terminating and then waiting reaps the server before the test process ends.
  g_subprocess_send_signal(process_.get(), SIGTERM);
  g_subprocess_wait(process_.get(), nullptr, nullptr);
}

std::string FixtureServer::url(const std::string& host, const std::string& path) const {
  return "http://" + host + ":" + std::to_string(port_) + path;
}

std::string FixtureServer::page(const std::string& host, const std::string& html) const {
  // With no reserved characters allowed, every reserved character is percent-escaped, so "<b>"
  // becomes "%3Cb%3E" in the query.
  GCharPtr escaped(g_uri_escape_string(html.c_str(), nullptr, FALSE));
  return url(host, "/page?html=" + std::string(escaped.get()));
}

std::map<std::string, TestCommand>& test_commands() {
  static std::map<std::string, TestCommand> commands;
  return commands;
}

App& test_app() {
  // Never freed: its windows and web views live until the process ends.
  static App* const app = [] {
    ApplicationContext context;
    context.config.product_name = "Halvane Test";
    context.config.main_binary_name = "gui_tests";
    context.config.version = TEST_VERSION;
    context.config.identifier = TEST_IDENTIFIER;
    // Calling get() here starts the fixture server if no test has yet.
    context.config.frontend_url = FixtureServer::get().local("/");
    context.package.name = "Halvane Test";
    context.package.version = *parse_version(TEST_VERSION);
    context.access_rules = corvenda::build_command_access_rules();
    context.assets = std::make_unique<PageAssets>();

    Builder builder;
    builder.plugins.push_back(message_dialog_plugin());
    CommandHandler program = corvenda::page_command_handler(context);
    // The map is searched on each request, so tests may add or remove commands after the app is
    // built; a test command always reports true, and any other name returns the program handler's
    // result.
    builder.command_handler = [program](InvokeRequest& request, const InvokeResponder& responder) {
      auto it = test_commands().find(request.command);
      if (it == test_commands().end()) return program(request, responder);
      it->second(request, responder);
      return true;
    };
    auto built = App::build(std::move(builder), std::move(context));
    if (!built) {
      ADD_FAILURE() << built.error();
      // Without the app no test could build a window, so the process stops.
      std::abort();
    }
    return built.value().release();
  }();
  return *app;
}

bool wait_for_page(Window& window, const std::function<bool(const std::string&)>& url_matches) {
  // A script sent while a document commits can go unanswered: wait for the load to end.
  return run_until([&] {
    const char* uri = webkit_web_view_get_uri(window.webview());
    // The URI is null before the first load, and must not reach url_matches then.
    return !webkit_web_view_is_loading(window.webview()) && uri && url_matches(uri);
  });
}

namespace {

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // data points at the caller's counter of finished loads.
  if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
}

}  // namespace

bool navigate_in_page(Window& window, const std::string& script,
                      const std::function<bool(const std::string&)>& url_matches) {
  int finished = 0;
  gulong handler =
      g_signal_connect(window.webview(), "load-changed", G_CALLBACK(load_changed), &finished);
  // The page navigates after the script has answered.
  eval_page(window, "setTimeout(() => { " + script + " }, 0);");
  // Waiting for a finished load first keeps a current page that already matches from passing
  // before the new navigation has begun.
  bool loaded = run_until([&] { return finished > 0; }) && wait_for_page(window, url_matches);
  // The handler points at a local counter, so it must go before this function returns.
  g_signal_handler_disconnect(window.webview(), handler);
  return loaded;
}

std::shared_ptr<Window> open_page(const std::string& label, const std::string& url) {
  WindowSettings settings;
  settings.label = label;
  settings.url = url;
  settings.title = "Page " + label;
  auto window = test_app().build_window(WindowBuilder::from_config(settings));
  if (!window) {
    ADD_FAILURE() << window.error();
    return nullptr;
  }
  EXPECT_TRUE(wait_for_page(*window.value(), [&](const std::string& uri) { return uri == url; }))
      << "the page did not load: " << url;
  // The bridge object is only present once the page is fully set up.
  EXPECT_EQ(eval_page(*window.value(), "return typeof window.__HALVANE__;"), "object");
  return window.value();
}

namespace {

// Shared by the test and the call's callback, which may come after the test gave up.
struct PendingEval {
  bool done = false;
  Json result;
};

void eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
  // The callback takes ownership of the heap shared_ptr, so PendingEval outlives an eval_page that
  // gave up waiting.
  std::unique_ptr<std::shared_ptr<PendingEval>> pending(
      static_cast<std::shared_ptr<PendingEval>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (!value) {
    (*pending)->result = Json{{"jsError", error ? error->message : "no value"}};
    if (error) g_error_free(error);
  } else {
    GCharPtr json(jsc_value_to_json(value, 0));
    (*pending)->result = json ? Json::parse(json.get(), nullptr, false) : Json();
    g_object_unref(value);
  }
  (*pending)->done = true;
}

}  // namespace

Json eval_page(Window& window, const std::string& body, const Json& args,
               std::chrono::milliseconds limit) {
  auto pending = std::make_shared<PendingEval>();
  GVariantBuilder vars;
  g_variant_builder_init(&vars, G_VARIANT_TYPE_VARDICT);
  // Arguments travel as JSON text under the name argsJson, which the wrapper below parses into
  // args.
  g_variant_builder_add(&vars, "{sv}", "argsJson", g_variant_new_string(args.dump().c_str()));
  const std::string wrapped = "const args = JSON.parse(argsJson);\n" + body;
  // Length -1 means the script is read up to its NUL terminator.
  webkit_web_view_call_async_javascript_function(
      window.webview(), wrapped.c_str(), -1, g_variant_builder_end(&vars), nullptr, nullptr,
      nullptr, eval_finished, new std::shared_ptr<PendingEval>(pending));
  if (!run_until([&] { return pending->done; }, limit)) {
    ADD_FAILURE() << "no result from the page for: " << body;
    return Json{{"jsError", "no result"}};
  }
  return pending->result;
}

Json invoke(Window& window, const std::string& command, const Json& args) {
  // A thrown string is returned as is; any other thrown value becomes text prefixed with "not a
  // text: ".
  return eval_page(window,
                   "try {\n"
                   "  return { ok: await window.__HALVANE__.invoke(args.command, args.args) };\n"
                   "} catch (e) {\n"
                   "  return { error: typeof e === 'string' ? e : 'not a text: ' + String(e) };\n"
                   "}",
                   Json{{"command", command}, {"args", args}});
}

}  // namespace halvane::test
