#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <set>
#include <span>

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

constexpr std::string_view TOKEN = "fedcba9876543210fedcba9876543210";

// A call text as the bridge script writes it.
std::string call_text(std::string_view body, std::string_view key = KEY) {
  return std::string(key) + std::string(TOKEN) + std::string(body);
}

Result<BridgeCall> parse(std::string text, std::string_view key = KEY) {
  return parse_bridge_call(text, key);
}

TEST(BridgeMessageTest, ReadsOnlyCallsWithTheKey) {
  struct Case {
    std::string text;
    Json args;  // null: refused as no call of the bridge
  };
  const Case cases[] = {
      {call_text(R"(["u","ping",{"nonce":"a"}])"), Json{{"nonce", "a"}}},
      {call_text(R"(["u","ping",null])"), Json::object()},
      {call_text(R"(["u","ping",[1]])"), Json::array({1})},
      {call_text(R"( [ "u" , "ping" , "x" ] )"), "x"},
      // Refused: another key, no key, a key of another length, parts missing or mistyped.
      {call_text(R"(["u","ping",{}])", "0123456789abcdef0123456789abcdee"), {}},
      {call_text(R"(["u","ping",{}])", ""), {}},
      {std::string(KEY) + R"(["u","ping",{}])", {}},
      {call_text(R"(["u","ping"])"), {}},
      {call_text(R"(["u","ping",{},1])"), {}},
      {call_text(R"(["u",1,{}])"), {}},
      {call_text(R"([1,"ping",{}])"), {}},
      {call_text(R"({"url":"u","cmd":"ping","args":{}})"), {}},
      {call_text(R"(["u","ping",{})"), {}},
      {call_text(""), {}},
      {"ping", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    auto call = parse(c.text);
    if (c.args.is_null()) {
      ASSERT_FALSE(call) << c.text;
      EXPECT_EQ(call.error(), "not a call of the command bridge");
      continue;
    }
    ASSERT_TRUE(call) << c.text << ": " << call.error();
    EXPECT_EQ(call.value().token, TOKEN);
    EXPECT_EQ(call.value().page_url, "u");
    EXPECT_EQ(call.value().command, "ping");
    EXPECT_EQ(call.value().args, c.args) << c.text;
  }
}

TEST(BridgeMessageTest, SizeAndDepthAreBoundedAtTheirEdges) {
  // Arguments of `depth` levels: [[...["x"]...]].
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + "\"x\"" + std::string(depth, ']');
  };
  const std::string too_deep = "the call's arguments are nested deeper than 128 levels";
  EXPECT_TRUE(parse(call_text(R"(["u","c",)" + nested(MAX_ARGS_DEPTH) + "]")));
  auto deeper = parse(call_text(R"(["u","c",)" + nested(MAX_ARGS_DEPTH + 1) + "]"));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error(), too_deep);
  // Brackets inside strings are text; a million levels are refused without a parse.
  EXPECT_TRUE(parse(call_text(R"(["u","c",")" + std::string(1000, '[') + R"(\"[{"])")));
  auto million = parse(call_text(R"(["u","c",)" + nested(1000000) + "]"));
  ASSERT_FALSE(million);
  EXPECT_EQ(million.error(), too_deep);

  // A call text of exactly the cap is read; one byte more is not.
  const std::string head = R"(["u","c",")";
  const std::string tail = R"("])";
  const std::size_t fill = MAX_CALL_BYTES - call_text(head + tail).size();
  auto at_cap = parse(call_text(head + std::string(fill, 'a') + tail));
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_EQ(at_cap.value().args.get<std::string>().size(), fill);
  auto over = parse(call_text(head + std::string(fill + 1, 'a') + tail));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "the call is longer than 4194304 bytes");

  // The key comes first: without it even a deep text is no call, and nothing of it is parsed.
  EXPECT_EQ(parse(call_text(nested(200000), "0123456789abcdef0123456789abcdee")).error(),
            "not a call of the command bridge");
}

TEST(BridgeMessageTest, LoneSurrogatesReachTheCommandAsReplacementCharacters) {
  struct Case {
    std::string escaped;   // a JSON string's content as JSON.stringify writes it
    std::string expected;  // the UTF-8 text the command gets
  };
  const Case cases[] = {
      {R"(\ud800)", "\xef\xbf\xbd"},
      {R"(\udfff)", "\xef\xbf\xbd"},
      {R"(a\ud83d\ude00b)",
       "a\xf0\x9f\x98\x80"
       "b"},  // a proper pair stays
      {R"(\ud83d\ud83d\ude00)", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {R"(\ude00\ud83d)", "\xef\xbf\xbd\xef\xbf\xbd"},
      {R"(\\ud800)", "\\ud800"},  // an escaped backslash, then plain text
      {R"(\u0041\n)", "A\n"},
  };
  for (const Case& c : cases) {
    auto call = parse(call_text(R"(["u","ping",{"nonce":")" + c.escaped + R"("}])"));
    ASSERT_TRUE(call) << c.escaped << ": " << call.error();
    EXPECT_EQ(call.value().args["nonce"], c.expected) << c.escaped;
  }
}

TEST(BridgeMessageTest, TheTokenIsReadFromTheHeadAlone) {
  struct Case {
    std::string head;
    std::optional<std::string_view> token;
  };
  const Case cases[] = {
      {std::string(KEY) + std::string(TOKEN), TOKEN},
      {call_text(R"(["u","ping",{}])").substr(0, CALL_HEAD_LENGTH), TOKEN},
      {std::string(KEY) + std::string(TOKEN).substr(1), std::nullopt},  // cut short
      {"0123456789abcdef0123456789abcdee" + std::string(TOKEN), std::nullopt},
      {std::string(TOKEN) + std::string(KEY), std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(call_token(c.head, KEY), c.token) << c.head;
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
  EXPECT_FALSE(is_local_page("https://app.example.test/", std::optional<std::string>()));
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
  using namespace std::string_literals;  // texts with a NUL
  EXPECT_EQ(error_answer("cannot read /tmp/\xff\0.txt"s),
            (BridgeAnswer{false, "cannot read /tmp/\xef\xbf\xbd\0.txt"s}))
      << "a stray byte is marked, the rest (a NUL too) is kept";
}

TEST(BridgeMessageTest, RepliesAreBoundedAtTheCap) {
  const BridgeAnswer too_long{false, "the reply is longer than 67108864 bytes"};
  // A JSON string of the cap: its text and two quotes.
  const std::string fill(MAX_REPLY_BYTES - 2, 'a');
  BridgeAnswer at_cap = reply_answer(fill);
  ASSERT_TRUE(at_cap.ok);
  EXPECT_EQ(at_cap.text.size(), MAX_REPLY_BYTES);
  EXPECT_EQ(reply_answer(fill + "a"), too_long);
  EXPECT_EQ(reply_answer(nlohmann::ordered_json::array({fill, 1})), too_long) << "inside a value";

  // Bytes become a JSON array of numbers, measured before anything is written.
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{0}, "[0]"},
      {{0, 9, 10, 99, 100, 255}, "[0,9,10,99,100,255]"},
  };
  for (const Case& c : cases) EXPECT_EQ(byte_array_answer(c.bytes), (BridgeAnswer{true, c.text}));
  // "255," is four bytes a pixel channel; "0," two.
  const std::vector<std::uint8_t> fits((MAX_REPLY_BYTES - 1) / 4, 255);
  BridgeAnswer fitting = byte_array_answer(fits);
  ASSERT_TRUE(fitting.ok);
  EXPECT_EQ(fitting.text.size(), fits.size() * 4 + 1);
  EXPECT_TRUE(fitting.text.starts_with("[255,255,") && fitting.text.ends_with(",255]"));
  EXPECT_EQ(byte_array_answer(std::vector<std::uint8_t>(MAX_REPLY_BYTES / 4, 255)), too_long);
  EXPECT_TRUE(byte_array_answer(std::vector<std::uint8_t>(MAX_REPLY_BYTES / 4, 0)).ok);
}

}  // namespace
}  // namespace halvane
