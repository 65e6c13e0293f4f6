#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <set>

namespace halvane {
namespace {

using Json = nlohmann::json;

constexpr std::string_view KEY = "0123456789abcdef0123456789abcdef";

TEST(BridgeMessageTest, KeysAreFreshHexFromTheKernel) {
  std::set<std::string> keys;
  for (int i = 0; i < 4; ++i) {
    std::string key = new_bridge_key();
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 4u);
}

TEST(BridgeMessageTest, ReadsOnlyEnvelopesWithTheKey) {
  const std::string good_key(KEY);
  struct Case {
    std::string text;
    Json args;  // null: refused
  };
  const Case cases[] = {
      {R"({"key":")" + good_key + R"(","cmd":"ping","args":{"nonce":"a"},"url":"u","page":"p"})",
       Json{{"nonce", "a"}}},
      {R"({"key":")" + good_key + R"(","cmd":"ping","url":"u","page":"p"})", Json::object()},
      {R"({"key":")" + good_key + R"(","cmd":"ping","args":null,"url":"u","page":"p"})",
       Json::object()},
      {R"({"key":")" + good_key + R"(","cmd":"ping","args":[1],"url":"u","page":"p"})",
       Json::array({1})},
      // Refused: another key, no key, a key of another length, parts missing or mistyped.
      {R"({"key":"0123456789abcdef0123456789abcdee","cmd":"ping","url":"u","page":"p"})", {}},
      {R"({"cmd":"ping","url":"u","page":"p"})", {}},
      {R"({"key":"","cmd":"ping","url":"u","page":"p"})", {}},
      {R"({"key":")" + good_key + R"(0","cmd":"ping","url":"u","page":"p"})", {}},
      {R"({"key":")" + good_key + R"(","url":"u","page":"p"})", {}},
      {R"({"key":")" + good_key + R"(","cmd":1,"url":"u","page":"p"})", {}},
      {R"({"key":")" + good_key + R"(","cmd":"ping","page":"p"})", {}},
      {R"({"key":")" + good_key + R"(","cmd":"ping","url":"u"})", {}},
      {R"([")" + good_key + R"("])", {}},
      {"ping", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto call = parse_bridge_call(c.text, KEY);
    if (c.args.is_null()) {
      ASSERT_FALSE(call) << c.text;
      EXPECT_EQ(call.error(), "not a call of the command bridge");
      continue;
    }
    ASSERT_TRUE(call) << c.text;
    EXPECT_EQ(call.value().command, "ping");
    EXPECT_EQ(call.value().args, c.args) << c.text;
    EXPECT_EQ(call.value().page_url, "u");
    EXPECT_EQ(call.value().page_id, "p");
  }
}

TEST(BridgeMessageTest, LocalPagesAreThoseOfTheFrontEndOrigin) {
  const std::optional<std::string> frontend = "https://app.example.test/";
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"https://app.example.test/", true},
      {"https://app.example.test:443/channels/1?x#y", true},
      {"https://APP.example.test/", true},
      {"blob:https://app.example.test/0c5a7f5e-5b7e-4c37-9b5c-2d1f0e6a9d10", true},
      {"http://app.example.test/", false},
      {"https://app.example.test:8443/", false},
      {"https://sso.example.test/", false},
      {"https://example.test/", false},
      {"blob:https://sso.example.test/0c5a7f5e", false},
      {"blob:null/0c5a7f5e", false},
      {"data:text/html,<p>x</p>", false},
      {"about:blank", false},
      {"file:///home/u/page.html", false},
      {"", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_local_page(c.url, frontend), c.local) << c.url;
  EXPECT_FALSE(is_local_page("https://app.example.test/", std::nullopt));
  EXPECT_TRUE(is_local_page("http://127.0.0.1:8080/a", "http://127.0.0.1:8080/"));
  EXPECT_FALSE(is_local_page("http://localhost:8080/a", "http://127.0.0.1:8080/"));
}

TEST(BridgeMessageTest, RepliesAreCompactJsonAndUnwritableOnesBecomeErrors) {
  nlohmann::ordered_json reply = {{"b", 1}, {"a", {true, nullptr, 0.5, "x\"y"}}};
  EXPECT_EQ(reply_answer(reply), (BridgeAnswer{true, R"({"b":1,"a":[true,null,0.5,"x\"y"]})"}));
  EXPECT_EQ(reply_answer(nullptr), (BridgeAnswer{true, "null"}));
  EXPECT_EQ(reply_answer("pong:\xe2\x82\xac"), (BridgeAnswer{true, "\"pong:\xe2\x82\xac\""}));

  BridgeAnswer bad = reply_answer({{"text", "\xff"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("invalid UTF-8 byte"), std::string::npos) << bad.text;
  EXPECT_EQ(error_answer("Command x not found"), (BridgeAnswer{false, "Command x not found"}));
}

}  // namespace
}  // namespace halvane
