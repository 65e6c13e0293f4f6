#include "lib/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "lib/app_context.h"

namespace corvenda {
namespace {

using Json = nlohmann::json;
using Kind = DispatchOutcome::Kind;

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const ApplicationContext context = build_application_context(PageAssets{});
    env_ = dispatch_env_from(context);
    env_.read_env = [this](const char* name) -> std::optional<std::string> {
      auto it = vars_.find(name);
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
    lock_push_state().slot().reset();
  }
  void TearDown() override { lock_push_state().slot().reset(); }

  DispatchOutcome call(const std::string& name, Json args = Json::object(),
                       const std::string& label = "main") {
    return invoke_handler(CommandCall{name, std::move(args), label}, env_);
  }
  // The reply as the bridge would send it, or the rejection text prefixed with "error: ".
  std::string answer(const std::string& name, Json args = Json::object(),
                     const std::string& label = "main") {
    DispatchOutcome outcome = call(name, std::move(args), label);
    switch (outcome.kind) {
      case Kind::reply:
        return outcome.reply.dump();
      case Kind::rejected:
        return "error: " + outcome.error;
      case Kind::not_taken:
        return "not taken";
      case Kind::task:
        return "task";
    }
    return {};
  }

  DispatchEnv env_;
  std::map<std::string, std::string> vars_;
};

TEST_F(CommandsTest, DecodesArgumentsInOrderWithThePageTexts) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {"ping", R"({"nonce":"abc"})", R"("pong:abc")"},
      {"ping", R"({"nonce":"","unused":1})", R"("pong:")"},
      {"ping", R"({"nonce":5})",
       "error: invalid args `nonce` for command `ping`: invalid type: integer `5`, expected a "
       "string"},
      {"ping", R"({"nonce":null})",
       "error: invalid args `nonce` for command `ping`: invalid type: null, expected a string"},
      {"ping", "{}",
       "error: invalid args `nonce` for command `ping`: command ping missing required key nonce"},
      {"ping", "[]",
       "error: invalid args `nonce` for command `ping`: command ping missing required key nonce"},

      {"titlebar_page", R"({"marker":255,"row":0})", "null"},
      {"titlebar_page", R"({"marker":0,"row":-3})", "null"},
      {"titlebar_page", R"({"marker":3,"row":2.5})", "null"},
      {"titlebar_page", R"({"marker":256,"row":0})",
       "error: invalid args `marker` for command `titlebar_page`: invalid value: integer `256`, "
       "expected u8"},
      {"titlebar_page", R"({"marker":-1,"row":0})",
       "error: invalid args `marker` for command `titlebar_page`: invalid value: integer `-1`, "
       "expected u8"},
      {"titlebar_page", R"({"marker":1.5,"row":0})",
       "error: invalid args `marker` for command `titlebar_page`: invalid type: floating point "
       "`1.5`, expected u8"},
      {"titlebar_page", R"({"marker":"3","row":0})",
       "error: invalid args `marker` for command `titlebar_page`: invalid type: string \"3\", "
       "expected u8"},
      {"titlebar_page", R"({"marker":3,"row":"2.5"})",
       "error: invalid args `row` for command `titlebar_page`: invalid type: string \"2.5\", "
       "expected f64"},
      {"titlebar_page", R"({"marker":3})",
       "error: invalid args `row` for command `titlebar_page`: command titlebar_page missing "
       "required key row"},
      // The first argument fails first.
      {"titlebar_page", R"({"row":true})",
       "error: invalid args `marker` for command `titlebar_page`: command titlebar_page missing "
       "required key marker"},

      {"titlebar_zones", R"({"zones":[[1,2,3,4,5]]})", "null"},
      {"titlebar_zones", R"({"zones":[[0.5,-1,2e3,3,4],[0,0,0,0,0]]})", "null"},
      {"titlebar_zones", R"({"zones":[]})", "null"},
      {"titlebar_zones", R"({"zones":[[1,2,3,4]]})",
       "error: invalid args `zones` for command `titlebar_zones`: invalid length 4, expected an "
       "array of length 5"},
      {"titlebar_zones", R"({"zones":[[1,2,3,4,5,6]]})",
       "error: invalid args `zones` for command `titlebar_zones`: invalid length 6, expected an "
       "array of length 5"},
      {"titlebar_zones", R"({"zones":[[1,2,3,4,5],[1,2,3,4,"5"]]})",
       "error: invalid args `zones` for command `titlebar_zones`: invalid type: string \"5\", "
       "expected f64"},
      {"titlebar_zones", R"({"zones":[1]})",
       "error: invalid args `zones` for command `titlebar_zones`: invalid type: integer `1`, "
       "expected an array of length 5"},
      {"titlebar_zones", R"({"zones":{}})",
       "error: invalid args `zones` for command `titlebar_zones`: invalid type: map, expected a "
       "sequence"},

      {"download_reveal", R"({"id":"dl-1"})", "null"},
      {"download_reveal", R"({"id":7})",
       "error: invalid args `id` for command `download_reveal`: invalid type: integer `7`, "
       "expected a string"},
      {"download_reveal", "{}",
       "error: invalid args `id` for command `download_reveal`: command download_reveal missing "
       "required key id"},

      {"push_live", R"({"live":false})", "null"},
      {"push_live", R"({"live":"yes"})",
       "error: invalid args `live` for command `push_live`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"push_live", R"({"live":[]})",
       "error: invalid args `live` for command `push_live`: invalid type: sequence, expected a "
       "boolean"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(answer(c.name, Json::parse(c.args)), c.answer) << c.name << " " << c.args;
}

TEST_F(CommandsTest, TakesOnlyExactNames) {
  for (const char* name :
       {"Ping", "PING", "ping ", " ping", "pong", "app_infos", "app_inf", "App_info", "push_tak",
        "push_takE", "crypto_statuz", "titlebar_rooms", "download_revea", "desktop_runtime_confiG",
        "", "plugin:window|title",
        // Without their bodies in the environment the notification commands are not taken.
        "notify_show", "notify_permission", "notify_close", "notify_badge", "notify_clear"}) {
    DispatchOutcome outcome = call(name, Json{{"nonce", "x"}});
    EXPECT_EQ(outcome.kind, Kind::not_taken) << '"' << name << '"';
  }
}

TEST_F(CommandsTest, HandsNotifyShowAndPermissionToTheirTaskBodies) {
  std::vector<std::string> ran;
  CommandAnswer later;  // notify_show answers when it likes
  env_.notify_show = [&](const CommandCall& call, CommandAnswer answer) {
    ran.push_back(call.name + " " + call.args.dump() + " " + call.webview_label);
    later = std::move(answer);
  };
  env_.notify_permission = [&](const CommandCall& call) {
    ran.push_back(call.name);
    return DispatchOutcome::rejection("no");
  };
  DispatchOutcome show = call("notify_show", Json{{"title", "t"}}, "view-2");
  DispatchOutcome permission = call("notify_permission");
  ASSERT_EQ(show.kind, Kind::task);
  ASSERT_EQ(permission.kind, Kind::task);
  EXPECT_TRUE(ran.empty()) << "the bodies run later, on the task runtime";

  std::vector<DispatchOutcome> answers;
  auto collect = [&](DispatchOutcome outcome) { answers.push_back(std::move(outcome)); };
  show.task(collect);
  EXPECT_TRUE(answers.empty()) << "no answer before the body gives one";
  permission.task(collect);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error, "no");
  later(DispatchOutcome::replied("shown"));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].kind, Kind::reply);
  EXPECT_EQ(answers[1].reply, "shown");
  EXPECT_EQ(ran,
            (std::vector<std::string>{R"(notify_show {"title":"t"} view-2)", "notify_permission"}));
  EXPECT_EQ(call("notify_close").kind, Kind::not_taken);
}

TEST_F(CommandsTest, RunsNotifyCloseBadgeAndClearInline) {
  std::vector<std::string> ran;
  auto body = [&](const CommandCall& call) {
    ran.push_back(call.name + " " + call.webview_label);
    return DispatchOutcome::replied(nullptr);
  };
  env_.notify_close = body;
  env_.notify_badge = body;
  env_.notify_clear = body;
  for (const char* name : {"notify_close", "notify_badge", "notify_clear"})
    EXPECT_EQ(answer(name, Json::object(), "view-1"), "null") << name;
  EXPECT_EQ(ran, (std::vector<std::string>{"notify_close view-1", "notify_badge view-1",
                                           "notify_clear view-1"}));
  EXPECT_EQ(call("notify_closE").kind, Kind::not_taken);
}

TEST_F(CommandsTest, RepliesTheFixedRecordsToAnyWebView) {
  for (const char* label : {"main", "window-channel-1", "view-3"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(answer("app_info", Json::object(), label),
              R"({"name":"Corvenda","version":"1.0.50","mode":"server_readable",)"
              R"("halvane":"2.12.1","os":"linux","arch":"x86_64"})");
    EXPECT_EQ(answer("crypto_status", Json::object(), label),
              R"({"provisioned":false,"mode":"server_readable","note":)"
              R"("E2E lands in R2; private keys will live host-side, never in the WebView."})");
    EXPECT_EQ(answer("titlebar_room", Json::object(), label), "[0.0,0.0,0.0,false]");
  }
}

TEST_F(CommandsTest, RuntimeConfigPassesOnlyUsableVariables) {
  struct Case {
    std::optional<std::string> backend;
    std::optional<std::string> ws;
    const char* answer;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, R"({"backend":null,"ws":null})"},
      {"", std::nullopt, R"({"backend":null,"ws":null})"},
      {"https://api.example/", "wss://ws.example/",
       R"({"backend":"https://api.example/","ws":"wss://ws.example/"})"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", std::nullopt,
       "{\"backend\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\",\"ws\":null}"},
      {"\xff", "ok", R"({"backend":null,"ws":"ok"})"},
      {"\xc0\x80", "\xe2\x82", R"({"backend":null,"ws":null})"},              // overlong; truncated
      {"\xed\xa0\x80", "\xf4\x90\x80\x80", R"({"backend":null,"ws":null})"},  // surrogate; too big
  };
  for (const Case& c : cases) {
    vars_.clear();
    if (c.backend) vars_["HALVANE_BACKEND"] = *c.backend;
    if (c.ws) vars_["HALVANE_WS"] = *c.ws;
    EXPECT_EQ(answer("desktop_runtime_config"), c.answer);
  }
}

TEST_F(CommandsTest, RuntimeConfigReadsTheProcessEnvironmentAtEveryCall) {
  env_.read_env = nullptr;
  ASSERT_EQ(setenv("HALVANE_BACKEND", "https://one.example/", 1), 0);
  ASSERT_EQ(unsetenv("HALVANE_WS"), 0);
  EXPECT_EQ(answer("desktop_runtime_config"), R"({"backend":"https://one.example/","ws":null})");
  ASSERT_EQ(setenv("HALVANE_WS", "wss://two.example/", 1), 0);
  EXPECT_EQ(answer("desktop_runtime_config"),
            R"({"backend":"https://one.example/","ws":"wss://two.example/"})");
  unsetenv("HALVANE_BACKEND");
  unsetenv("HALVANE_WS");
}

TEST_F(CommandsTest, PushLiveActsOnlyForMain) {
  EXPECT_EQ(answer("push_live", {{"live", true}}, "view-1"), "null");
  EXPECT_FALSE(lock_push_state().slot()) << "another page's call creates no state";

  EXPECT_EQ(answer("push_live", {{"live", true}}), "null");
  EXPECT_TRUE(lock_push_state().state().live_since);
  EXPECT_EQ(answer("push_live", {{"live", false}}), "null");
  EXPECT_FALSE(lock_push_state().state().live_since);
}

TEST_F(CommandsTest, PushTakeHandsThePendingPushToMainOnce) {
  EXPECT_EQ(answer("push_take"), "null");
  EXPECT_EQ(answer("push_take"), "null");

  lock_push_state().state().pending =
      PendingPush{"tap", "c1", std::nullopt, "w1", std::nullopt, std::nullopt};
  EXPECT_EQ(answer("push_take", Json::object(), "window-x"), "null");
  EXPECT_EQ(answer("push_take"),
            R"({"reason":"tap","channel_id":"c1","message_id":null,"workspace_id":"w1",)"
            R"("call_id":null,"task_id":null})");
  EXPECT_EQ(answer("push_take"), "null");
}

TEST_F(CommandsTest, PushTokenGoesOnlyToMain) {
  EXPECT_EQ(answer("push_token", Json::object(), "view-1"), "null");
  EXPECT_TRUE(lock_push_state().slot()) << "every push_token call creates the state";
  EXPECT_EQ(answer("push_token"), "null");

  lock_push_state().state().token = "tok";
  EXPECT_EQ(answer("push_token", Json::object(), "view-1"), "null");
  EXPECT_EQ(answer("push_token"),
            R"({"token":"tok","bundle_id":"app.corvenda.messenger","environment":"production"})");
}

}  // namespace
}  // namespace corvenda
