/*
 * Exercises the pieces of the system-browser sign-in: PKCE values and their random bytes, which
 * in-app navigation starts a sign-in and the browser URL built from it, pending sign-ins kept by
 * state, the returning deep link among the program arguments and the outcome read from it, and the
 * fragment and reload script that hand a result to the page. It also covers which addresses may
 * show a result, the record of the latest delivery, and the token exchange reply and request. The
 * delivery record is kept between calls, so the test that sets it sets it back to empty at its
 * end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sso/deep_link.h"
#include "sso/sign_in_result.h"
#include "sso/sign_in_start.h"
#include "sso_token/token_reply.h"

namespace corvenda {
namespace {

using halvane::parse_url;
// An empty optional, used wherever a case has no value for an optional string.
const std::optional<std::string> none;

// The expected strings are the published PKCE example, so base64url here must use the URL-safe
// alphabet without padding: 32 octets give 43 characters.
TEST(PkceTest, Rfc7636Vector) {
  // RFC 7636, appendix B.
  const std::vector<std::uint8_t> octets = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                            125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                            191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  EXPECT_EQ(base64url(octets), verifier);
  EXPECT_EQ(pkce_code_challenge(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  // pkce_values turns the verifier bytes and the state bytes into text with the same encoding; 16
  // state bytes give 22 characters, as 128 bits need 21 full characters plus one partial one.
  PkceValues values = pkce_values(octets, std::vector<std::uint8_t>(16, 0xFF));
  EXPECT_EQ(values.code_verifier, verifier);
  EXPECT_EQ(values.code_challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(values.state, "_____________________w");
}

// Lengths follow from the byte counts: 32 bytes make a 43-character verifier, the challenge also
// has 43 characters, and the state has 22, which needs STATE_BYTES to be 16 and
// CODE_VERIFIER_BYTES 32.
TEST(PkceTest, RandomValuesHaveTheirLengthsAndAlphabet) {
  auto a = os_random_bytes(CODE_VERIFIER_BYTES), b = os_random_bytes(STATE_BYTES);
  ASSERT_TRUE(a && b);
  PkceValues values = pkce_values(*a, *b);
  EXPECT_EQ(values.code_verifier.size(), 43u);
  EXPECT_EQ(values.code_challenge.size(), 43u);
  EXPECT_EQ(values.state.size(), 22u);
  // Every character must come from the unpadded base64url alphabet, so no '+', '/' or '=' may
  // appear in any of the three values.
  for (const std::string& text : {values.code_verifier, values.code_challenge, values.state})
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789-_"),
              std::string::npos)
        << text;
  // Two separate 32-byte draws are expected to differ; a source that returned fixed or repeated
  // bytes would fail here.
  EXPECT_NE(os_random_bytes(32), os_random_bytes(32));
}

// safe_next must give back a path on the same site or fall back to "/". In these cases a value has
// to start with a single '/', may contain no backslash, must not lead into "/api/" once dot
// segments, including percent-encoded ones, are resolved, and loses any fragment, which leaves
// room for the one the result adds.
TEST(SignInStartTest, SafeNext) {
  struct Case {
    std::optional<std::string> value;
    std::string next;
  };
  const Case cases[] = {
      {"/chat", "/chat"},
      {"/chat?x=1", "/chat?x=1"},
      {"/", "/"},
      {"/a\"b\nc", "/a\"b\nc"},
      {none, "/"},
      {"", "/"},
      {"chat", "/"},
      {"//evil", "/"},
      {"//", "/"},
      {"https://evil", "/"},
      {"/\\evil", "/"},
      {"/chat\\x", "/"},
      {"\\/evil", "/"},
      // The URL parser drops tabs and line breaks: these would leave for another host.
      {"/\t/evil.test/x", "/"},
      {"/\n/evil.test/x", "/"},
      {"/\r\n/evil.test", "/"},
      // ... and inside a path they leave it where it was.
      {"/ch\tat", "/ch\tat"},
      // The server's interfaces are no page: a redirect there would take the result along.
      {"/api/v1/auth/cp/start?to=https://evil.test/x", "/"},
      {"/api/", "/"},
      {"/x/../api/v1", "/"},
      {"/%2e%2e/api/v1", "/"},
      {"/api", "/api"},
      {"/apix", "/apix"},
      {"/API/x", "/API/x"},
      // The result is the only fragment of the address: a redirect keeps whatever comes first.
      {"/redirect?to=https://foreign.test/x#y", "/redirect?to=https://foreign.test/x"},
      {"/redirect?to=%23y#y", "/redirect?to=%23y"},
      {"/chat#", "/chat"},
      {"/#x", "/"},
      {"#/chat", "/"},
      {"//evil.test#x", "/"},
      {"/x#\\y", "/x"},
  };
  // The base is the sign-in address itself, so a value resolved against it that would leave the
  // site or turn a relative path into another host shows up as a change of origin.
  const auto base = parse_url("https://app.test/api/v1/sso/init?next=x");
  ASSERT_TRUE(base);
  for (const auto& c : cases)
    EXPECT_EQ(safe_next(c.value, *base), c.next) << c.value.value_or("(none)");
}

// query_value decodes '+' as a space and percent escapes in both key and value, matches keys
// case-sensitively, returns the first occurrence, gives an empty string for a key with no '=', and
// ignores the fragment.
TEST(SignInStartTest, QueryValueDecodes) {
  struct Case {
    std::string url;
    std::string key;
    std::optional<std::string> value;
  };
  // "x&x=2" gives "" because the first occurrence, which has no value, wins over the later one.
  const Case cases[] = {
      {"https://h/p?next=/chat", "next", "/chat"},
      {"https://h/p?next=%2Fchat", "next", "/chat"},
      {"https://h/p?next=/%2Fother", "next", "//other"},
      {"https://h/p?a+b=c+d", "a b", "c d"},
      {"https://h/p?a%20b=c%2Bd", "a b", "c+d"},
      {"https://h/p?x=1&x=2", "x", "1"},
      {"https://h/p?x&x=2", "x", ""},
      {"https://h/p?x=", "x", ""},
      {"https://h/p?X=1", "x", none},
      {"https://h/p?x=%FF", "x", "\xEF\xBF\xBD"},
      {"https://h/p", "x", none},
      {"https://h/p?", "x", none},
      {"https://h/p#x=1", "x", none},
      {"corvenda://sso?state=s%3D&code=c", "state", "s="},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(query_value(*url, c.key), c.value) << c.url << " " << c.key;
  }
}

// Only the "main" view starts a sign-in. Its current page must parse and share scheme, host and
// port with the target, the scheme must be https, and the path must be exactly /api/v1/sso/init;
// anything else returns nullopt and lets the navigation go ahead.
TEST(SignInStartTest, WhichNavigationsStartASignIn) {
  const std::string page = "https://app.test/chat";
  // With a front end the target must also belong to its site: eu.app.test counts under app.test,
  // while idp.example does not.
  const std::optional<halvane::Url> frontend = parse_url("https://app.test/");
  struct Case {
    std::string label;
    std::optional<std::string> current;
    std::string target;
    std::optional<SignInStart> start;
  };
  // The expected SignInStart holds origin text, next, org and workspace; an empty org= stays an
  // empty string, while a missing key stays nullopt.
  const Case cases[] = {
      {"main", page, "https://app.test/api/v1/sso/init?next=/chat",
       SignInStart{"https://app.test", "/chat", none, none}},
      {"main", page, "https://app.test/api/v1/sso/init",
       SignInStart{"https://app.test", "/", none, none}},
      // The explicit default port is the same origin, and the origin text has no port.
      {"main", page, "https://app.test:443/api/v1/sso/init",
       SignInStart{"https://app.test", "/", none, none}},
      {"main", "https://app.test:8443/", "https://app.test:8443/api/v1/sso/init",
       SignInStart{"https://app.test:8443", "/", none, none}},
      {"main", page, "https://app.test/api/v1/sso/init?org=&workspace=w%20x&next=%2Fa",
       SignInStart{"https://app.test", "/a", "", "w x"}},
      {"main", page, "https://app.test/api/v1/sso/init?next=/%09/evil.test/x",
       SignInStart{"https://app.test", "/", none, none}},
      // reauth=1 goes ahead; other values start the sign-in.
      {"main", page, "https://app.test/api/v1/sso/init?reauth=1", std::nullopt},
      {"main", page, "https://app.test/api/v1/sso/init?reauth=true",
       SignInStart{"https://app.test", "/", none, none}},
      {"main", page, "https://app.test/api/v1/sso/init?reauth=01",
       SignInStart{"https://app.test", "/", none, none}},
      {"main", page, "https://app.test/api/v1/sso/init?reauth=",
       SignInStart{"https://app.test", "/", none, none}},
      // Everything else goes ahead.
      {"child", page, "https://app.test/api/v1/sso/init", std::nullopt},
      {"main", none, "https://app.test/api/v1/sso/init", std::nullopt},
      {"main", "not a url", "https://app.test/api/v1/sso/init", std::nullopt},
      {"main", page, "https://app.test/api/v1/sso/init/", std::nullopt},
      {"main", page, "https://app.test/API/v1/sso/init", std::nullopt},
      {"main", page, "https://app.test/api/v1/sso/%69nit", std::nullopt},
      {"main", page, "https://other.test/api/v1/sso/init", std::nullopt},
      {"main", page, "https://app.test:8443/api/v1/sso/init", std::nullopt},
      {"main", "http://app.test/", "http://app.test/api/v1/sso/init", std::nullopt},
      {"main", page, "http://app.test/api/v1/sso/init", std::nullopt},
      {"main", "about:blank", "https://app.test/api/v1/sso/init", std::nullopt},
      // The application's site counts; a foreign page's own path goes ahead.
      {"main", "https://eu.app.test/", "https://eu.app.test/api/v1/sso/init",
       SignInStart{"https://eu.app.test", "/", none, none}},
      {"main", "https://idp.example/login", "https://idp.example/api/v1/sso/init", std::nullopt},
  };
  // The label, current page and target are printed with each failure because one table mixes cases
  // that start a sign-in with cases that must go ahead.
  for (const auto& c : cases) {
    EXPECT_EQ(sign_in_start_for(c.label, frontend, c.current, c.target), c.start)
        << c.label << " on " << c.current.value_or("(none)") << " to " << c.target;
  }
  // Without a front end the origin rules alone decide.
  EXPECT_EQ(sign_in_start_for("main", std::nullopt, "https://idp.example/login",
                              "https://idp.example/api/v1/sso/init"),
            (SignInStart{"https://idp.example", "/", none, none}));
}

// Fixed parameters come first in a set order, then org and workspace only when present. Values are
// form-encoded: a space becomes '+', '&' becomes %26 and '~' becomes %7E, while "*-._" stay as
// they are.
TEST(SignInStartTest, BrowserUrlInItsOrder) {
  const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  const std::string state = "AAAAAAAAAAAAAAAAAAAAAA";
  const std::string fixed = "redirect_uri=corvenda%3A%2F%2Fsso&code_challenge=" + challenge +
                            "&code_challenge_method=S256&state=" + state;
  EXPECT_EQ(browser_sign_in_url({"https://app.test", "/", none, none}, challenge, state),
            "https://app.test/api/v1/sso/app/init?" + fixed);
  EXPECT_EQ(browser_sign_in_url({"https://app.test:8443", "/", "", "a b&c"}, challenge, state),
            "https://app.test:8443/api/v1/sso/app/init?" + fixed + "&org=&workspace=a+b%26c");
  EXPECT_EQ(browser_sign_in_url({"https://app.test", "/", none, "*-._~"}, challenge, state),
            "https://app.test/api/v1/sso/app/init?" + fixed + "&workspace=*-._%7E");
  // An origin that serializes as "null" has no address to build on, so no URL is returned.
  EXPECT_EQ(browser_sign_in_url({"null", "/", none, none}, challenge, state), std::nullopt);
}

// With five sign-ins remembered and three left after one take, the limit must be four, and the
// oldest, s1, is the one dropped when the fifth arrives.
TEST(PendingSignInsTest, OldestForgottenAndEachUsedOnce) {
  PendingSignIns pending;
  for (int i = 1; i <= 5; ++i) {
    std::string n = std::to_string(i);
    remember_pending_sign_in(pending, {"s" + n, "v" + n, "https://app.test", "/" + n, none, none});
  }
  ASSERT_EQ(pending.entries.size(), MAX_PENDING_SIGN_INS);
  // s1 was pushed out by the fifth entry, so it can no longer be taken even though its state was
  // once valid.
  EXPECT_EQ(take_pending_sign_in(pending, "s1"), std::nullopt);
  auto third = take_pending_sign_in(pending, "s3");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->code_verifier, "v3");
  EXPECT_EQ(third->next, "/3");
  // A second take of the same state finds nothing: each pending sign-in is removed when it is
  // used.
  EXPECT_EQ(take_pending_sign_in(pending, "s3"), std::nullopt);
  // States match exactly: a different case or an extra character finds no entry.
  EXPECT_EQ(take_pending_sign_in(pending, "S2"), std::nullopt);
  EXPECT_EQ(take_pending_sign_in(pending, "s2x"), std::nullopt);
  std::vector<std::string> left;
  for (const auto& e : pending.entries) left.push_back(e.state);
  // Taking s3 from the middle keeps the others in their order of arrival.
  EXPECT_EQ(left, (std::vector<std::string>{"s2", "s4", "s5"}));
}

TEST(DeepLinkTest, FoundAmongTheArguments) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(find_deep_link(Args{}), none);
  EXPECT_EQ(find_deep_link(Args{"corvenda"}), none);
  // The program name itself never counts.
  EXPECT_EQ(find_deep_link(Args{"corvenda://sso?state=a"}), none);
  EXPECT_EQ(find_deep_link(Args{"p", "--x", "corvenda://sso?state=a", "corvenda://sso?state=b"}),
            "corvenda://sso?state=a");
  EXPECT_EQ(find_deep_link(Args{"p", "CORVENDA://sso?state=a"}), none);
  EXPECT_EQ(find_deep_link(Args{"p", "corvenda://ss"}), none);
  EXPECT_EQ(find_deep_link(Args{"p", "corvenda://ssox?state=a"}), "corvenda://ssox?state=a");
}

// sign_in_outcome checks the link against the expected state "S": a missing or different state, a
// host other than exactly sso, or an empty code gives the error "failed". An error parameter wins
// over a code, and only the known error kinds pass through unchanged; any other kind, including
// one in a different case, becomes "failed".
TEST(DeepLinkTest, Outcome) {
  using Code = SignInOutcome::Code;
  using Error = SignInOutcome::Error;
  struct Case {
    std::string link;
    SignInOutcome outcome;
  };
  // A port on the sso host and a trailing slash in the path do not change the outcome, as the
  // sso:1 and sso/ cases show.
  const Case cases[] = {
      {"corvenda://sso?state=S&code=abc", {Code{"abc"}}},
      {"corvenda://sso?code=a%2Bb+c&state=S", {Code{"a+b c"}}},
      {"corvenda://sso/?state=S&code=abc", {Code{"abc"}}},
      {"corvenda://sso?state=S&error=denied", {Error{"denied"}}},
      {"corvenda://sso?state=S&error=cancelled&code=abc", {Error{"cancelled"}}},
      {"corvenda://sso?state=S&error=provider", {Error{"provider"}}},
      {"corvenda://sso?state=S&error=expired", {Error{"expired"}}},
      {"corvenda://sso?state=S&error=DENIED", {Error{"failed"}}},
      {"corvenda://sso?state=S&error=browser", {Error{"failed"}}},
      {"corvenda://sso?state=S&error=", {Error{"failed"}}},
      {"corvenda://sso?state=S&code=", {Error{"failed"}}},
      {"corvenda://sso?state=S", {Error{"failed"}}},
      {"corvenda://ssox?state=S&code=abc", {Error{"failed"}}},
      {"corvenda://sso.evil?state=S&code=abc", {Error{"failed"}}},
      {"corvenda://sso:1?state=S&code=abc", {Code{"abc"}}},
      {"corvenda://sso?state=T&code=abc", {Error{"failed"}}},
  };
  for (const auto& c : cases) {
    auto link = parse_url(c.link);
    ASSERT_TRUE(link) << c.link;
    // "S" stands for the state stored with the pending sign-in, so the case with state=T shows a
    // mismatch being reported as "failed".
    EXPECT_EQ(sign_in_outcome(*link, "S"), c.outcome) << c.link;
  }
}

TEST(SignInResultTest, ErrorKinds) {
  // Each listed kind must map to itself. Case, surrounding spaces and "browser" are refused here
  // even though the browser fragment elsewhere uses sso_error=browser.
  for (std::string_view kind : SIGN_IN_ERROR_KINDS) EXPECT_EQ(sign_in_error_kind(kind), kind);
  for (const char* text : {"", "Denied", "browser", "failed ", "unknown"})
    EXPECT_EQ(sign_in_error_kind(text), std::nullopt) << text;
}

// The script puts next and the fragment into a JSON string literal for history.replaceState and
// then reloads. A token result gives access_token, token_type=Bearer and expires_at, with the full
// 64-bit range printed, and an error result gives sso_error.
TEST(SignInResultTest, FragmentsAndScripts) {
  struct Case {
    std::string next;
    SignInResult result;
    std::string script;
  };
  // In these cases the token text is not percent-encoded in the fragment: the quote in a"b reaches
  // the script only through JSON escaping.
  const Case cases[] = {
      {"/", SignInResult::error("cancelled"),
       R"(history.replaceState(null, "", "/#sso_error=cancelled"); location.reload();)"},
      {"/chat", SignInResult::token("t.k-n", 1700000000),
       R"(history.replaceState(null, "", "/chat#access_token=t.k-n&token_type=Bearer&expires_at=1700000000"); location.reload();)"},
      {"/", SignInResult::token("", 0),
       R"(history.replaceState(null, "", "/#access_token=&token_type=Bearer&expires_at=0"); location.reload();)"},
      {"/", SignInResult::token("a\"b", 18446744073709551615u),
       R"(history.replaceState(null, "", "/#access_token=a\"b&token_type=Bearer&expires_at=18446744073709551615"); location.reload();)"},
      // A next with a quote, a backslash or a line break stays inside the string literal.
      {"/a\"); alert(1); (\"", SignInResult::error("denied"),
       R"(history.replaceState(null, "", "/a\"); alert(1); (\"#sso_error=denied"); location.reload();)"},
      {"/a\nb\r\t\b\f\x01\x1f\\/ü\u2028", SignInResult::error("failed"),
       "history.replaceState(null, \"\", \"/a\\nb\\r\\t\\b\\f\\u0001\\u001f\\\\/ü\u2028"
       "#sso_error=failed\"); location.reload();"},
      // Text the JSON writer refuses (not UTF-8) reloads at the root.
      {"/\xff", SignInResult::error("failed"),
       R"(history.replaceState(null, "", "/"); location.reload();)"},
  };
  for (const auto& c : cases) {
    // The fragment is built first and passed as a separate argument, so the same script builder
    // serves both token and error results.
    EXPECT_EQ(sign_in_result_script(c.next, sign_in_result_fragment(c.result)), c.script) << c.next;
  }
  // The link is percent-encoded whole, so the %2F already in it becomes %252F, and the page can
  // decode it back once.
  EXPECT_EQ(browser_sign_in_fragment("https://app.test/api/v1/sso/app/init?a=b&c=d%2F"),
            "#sso_error=browser&sso_link=https%3A%2F%2Fapp.test%2Fapi%2Fv1%2Fsso%2Fapp%2Finit%3Fa%"
            "3Db%26c%3Dd%252F");
  EXPECT_EQ(sign_in_error_line("expired"), "sign-in through the system window: expired");
}

// sign_in_result_stays_home is true for an address whose fragment holds no result, or whose origin
// is the front end's (https and port 443) or the server that received the latest result. A result
// is an access_token= or sso_error= parameter at the start of any segment split by '&' or by a
// further '#'.
TEST(SignInResultTest, ResultsStayOnTheirServer) {
  struct Case {
    std::string url;
    std::string server;  // where the latest result went
    bool stays;
  };
  // Exact names matter: "token", "xaccess_token" and "sso_errors" do not start a result, and a
  // result in the query rather than the fragment is not seen.
  const Case cases[] = {
      {"https://app.test/chat#access_token=t&token_type=Bearer&expires_at=1", "", true},
      {"https://app.test:443/#sso_error=failed", "", true},
      {"https://eu.app.test/chat#access_token=t", "https://eu.app.test", true},
      {"https://eu.app.test/chat#access_token=t", "", false},
      {"https://elsewhere.test/x#access_token=t&token_type=Bearer", "https://app.test", false},
      {"https://eu.app.test/#sso_error=browser&sso_link=x", "https://app.test", false},
      {"http://app.test/#access_token=t", "", false},
      {"https://app.test:8443/#access_token=t", "", false},
      {"mailto:a@b.test#access_token=t", "", false},
      {"about:blank#sso_error=failed", "", false},
      // Fragments of any other shape are not the shell's to keep.
      {"https://elsewhere.test/x#token=t", "https://app.test", true},
      {"https://elsewhere.test/x?access_token=t", "https://app.test", true},
      {"https://elsewhere.test/x#y&xaccess_token=t#sso_errors=1", "https://app.test", true},
      // A result behind a fragment of the address's own is still a result.
      {"https://elsewhere.test/x#x&access_token=t", "https://app.test", false},
      {"https://elsewhere.test/x#y#access_token=t&token_type=Bearer", "https://app.test", false},
      {"https://elsewhere.test/x##access_token=t", "https://app.test", false},
      {"https://elsewhere.test/x#y#sso_error=failed", "https://app.test", false},
      {"https://app.test/x#y#access_token=t", "", true},
  };
  const auto frontend = parse_url("https://app.test/");
  for (const auto& c : cases) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    // The server argument is the origin of the latest result and may be empty when none has gone
    // out yet.
    EXPECT_EQ(sign_in_result_stays_home(*url, frontend, c.server), c.stays)
        << c.url << " after " << c.server;
  }
  // Without a front end only the server of the latest result counts.
  auto url = parse_url("https://app.test/#access_token=t");
  // Without a front end and with no server recorded, even the application's own origin does not
  // count.
  EXPECT_FALSE(sign_in_result_stays_home(*url, std::nullopt, ""));
  EXPECT_TRUE(sign_in_result_stays_home(*url, std::nullopt, "https://app.test"));
}

// note_sign_in_delivery records the origin and fragment of the latest result.
// is_delivered_sign_in_result matches an address only when its fragment, after the parser's
// percent-encoding, equals the recorded one exactly.
TEST(SignInResultTest, OnlyTheDeliveredResultCountsAsTheDeliverys) {
  // As the engine hands the address over: the parser percent-encodes a token's space and quote.
  auto delivered = parse_url("https://app.test/chat#access_token=a b\"c&token_type=Bearer");
  ASSERT_TRUE(delivered && delivered->fragment);
  // The recorded fragment is taken from the parsed URL, so it is already in encoded form, which
  // lets both the raw and the encoded spelling below match it.
  note_sign_in_delivery("https://app.test", *delivered->fragment);
  struct Case {
    std::string url;
    bool delivered;
  };
  // A fragment that holds only part of the recorded text, or another result, does not count as the
  // delivery.
  const Case cases[] = {
      {"https://elsewhere.test/x#access_token=a%20b%22c&token_type=Bearer", true},
      {"https://elsewhere.test/x#access_token=a b\"c&token_type=Bearer", true},
      {"https://elsewhere.test/x#access_token=made-up&token_type=Bearer", false},
      {"https://elsewhere.test/x#access_token=a%20b%22c", false},
      {"https://elsewhere.test/x#sso_error=failed", false},
      {"https://elsewhere.test/x", false},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(is_delivered_sign_in_result(*url), c.delivered) << c.url;
  }
  // The next delivery replaces the last: an error result is now the delivered one.
  note_sign_in_delivery("https://app.test", "sso_error=failed");
  // After the new delivery only the error fragment matches, and the earlier token fragment no
  // longer does.
  EXPECT_TRUE(is_delivered_sign_in_result(*parse_url("https://elsewhere.test/#sso_error=failed")));
  EXPECT_FALSE(is_delivered_sign_in_result(
      *parse_url("https://elsewhere.test/x#access_token=a%20b%22c&token_type=Bearer")));
  // Setting the record back to empty stops this delivery from reaching tests that run after this
  // one.
  note_sign_in_delivery("", "");
}

// parse_token_reply accepts one JSON object with a string access_token and an expires_at written
// as a plain non-negative integer that fits 64 bits; other keys are ignored. Fractions, exponents
// (even 1.0), negatives, overflow, wrong types, nulls, other top-level values, trailing text and
// bytes that are not UTF-8 are refused.
TEST(TokenReplyTest, Validation) {
  struct Case {
    std::string body;
    std::optional<TokenReply> reply;
  };
  // An empty optional names the expected result for every refused body.
  const std::optional<TokenReply> refused;
  // The 200,000-deep array must come back refused like the other malformed bodies instead of
  // ending the test run.
  const Case cases[] = {
      {R"({"access_token":"abc","expires_at":1700000000})", TokenReply{"abc", 1700000000}},
      {R"({"access_token":"abc","expires_at":0})", TokenReply{"abc", 0}},
      {R"({"access_token":"","expires_at":5})", TokenReply{"", 5}},
      {R"({"expires_at":18446744073709551615,"access_token":"x","more":[1]})",
       TokenReply{"x", 18446744073709551615u}},
      {R"({"access_token":"\u00fc\"","expires_at":1})", TokenReply{"ü\"", 1}},
      {R"({"access_token":"abc","expires_at":1.5})", refused},
      {R"({"access_token":"abc","expires_at":1.0})", refused},
      {R"({"access_token":"abc","expires_at":1e9})", refused},
      {R"({"access_token":"abc","expires_at":-1})", refused},
      {R"({"access_token":"abc","expires_at":18446744073709551616})", refused},
      {R"({"access_token":"abc","expires_at":"5"})", refused},
      {R"({"access_token":"abc","expires_at":null})", refused},
      {R"({"access_token":"abc"})", refused},
      {R"({"expires_at":5})", refused},
      {R"({"access_token":5,"expires_at":5})", refused},
      {R"({"access_token":null,"expires_at":5})", refused},
      {R"([{"access_token":"abc","expires_at":5}])", refused},
      {R"("abc")", refused},
      {"", refused},
      {"not json", refused},
      {R"({"access_token":"abc","expires_at":5} trailing)", refused},
      {"{\"access_token\":\"\xff\",\"expires_at\":5}", refused},
      {std::string(200000, '[') + std::string(200000, ']'), refused},
  };
  // Only the first 80 characters are printed, so the very long nesting case does not fill the
  // failure output.
  for (const auto& c : cases) EXPECT_EQ(parse_token_reply(c.body), c.reply) << c.body.substr(0, 80);
}

// token_exchange_result reads a body only for 200 to 299, and a body there that does not parse
// gives "failed". Any 4xx gives "expired" whatever the body, and 1xx, 3xx and 5xx give "failed".
TEST(TokenReplyTest, StatusRulesAndRequestBody) {
  const std::string good = R"({"access_token":"t","expires_at":9})";
  struct Case {
    long status;
    std::string body;
    SignInResult result;
  };
  const Case cases[] = {
      {200, good, SignInResult::token("t", 9)},    {201, good, SignInResult::token("t", 9)},
      {299, good, SignInResult::token("t", 9)},    {200, "{}", SignInResult::error("failed")},
      {199, good, SignInResult::error("failed")},  {302, good, SignInResult::error("failed")},
      {400, good, SignInResult::error("expired")}, {401, "", SignInResult::error("expired")},
      {499, "", SignInResult::error("expired")},   {500, good, SignInResult::error("failed")},
      {503, "", SignInResult::error("failed")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(token_exchange_result(c.status, c.body), c.result) << c.status;

  // The request body is a JSON object with code and code_verifier in that order; the quote is
  // escaped, while '/' and non-ASCII text stay as written.
  EXPECT_EQ(token_request_body({"c\"1/ü", "v-_"}), R"({"code":"c\"1/ü","code_verifier":"v-_"})");
}

}  // namespace
}  // namespace corvenda
