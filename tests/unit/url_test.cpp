// What the shell itself relies on beyond the shared URL data: its deep links and mail links,
// international domain names, ill-formed UTF-8, origins and form data.
#include "shell/url.h"

#include <gtest/gtest.h>

#include <cctype>

namespace halvane {
namespace {

struct Parts {
  const char* input;
  const char* href;
  const char* hostname;
  const char* pathname;
  const char* search;
};

TEST(UrlTest, ParsesWhatTheShellMeets) {
  const Parts cases[] = {
      // A deep link: a non-special scheme with an authority and no path.
      {"corvenda://sso?code=a%2Bb&state=x", "corvenda://sso?code=a%2Bb&state=x", "sso", "",
       "?code=a%2Bb&state=x"},
      {"CorVenda://SSO/done", "corvenda://SSO/done", "SSO", "/done", ""},
      // Opaque paths.
      {"mailto:Someone@Example.com?subject=Hi there",
       "mailto:Someone@Example.com?subject=Hi%20there", "", "Someone@Example.com",
       "?subject=Hi%20there"},
      {"tel:+49 30 1234", "tel:+49 30 1234", "", "+49 30 1234", ""},
      {"about:blank", "about:blank", "", "blank", ""},
      {"javascript:alert(1)", "javascript:alert(1)", "", "alert(1)", ""},
      // Hosts: case, IPv4 forms, IPv6 compression with an embedded IPv4 part.
      {"HTTPS://App.Example.COM:443/a/./b/../c", "https://app.example.com/a/c", "app.example.com",
       "/a/c", ""},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", "/", ""},
      {"http://017700000001/", "http://127.0.0.1/", "127.0.0.1", "/", ""},
      {"http://[0:0:0:0:0:ffff:192.168.0.1]:8080/", "http://[::ffff:c0a8:1]:8080/",
       "[::ffff:c0a8:1]", "/", ""},
      // Punycode is ASCII: kept as it is, lower-cased.
      {"https://XN--bcher-kva.example/", "https://xn--bcher-kva.example/", "xn--bcher-kva.example",
       "/", ""},
      // Ill-formed UTF-8 reads as U+FFFD; a tab splitting a sequence does not mend it.
      {"https://h/\xff", "https://h/%EF%BF%BD", "h", "/%EF%BF%BD", ""},
      {"https://h/\xE2\x82\t\xAC", "https://h/%EF%BF%BD%EF%BF%BD", "h", "/%EF%BF%BD%EF%BF%BD", ""},
      {"file:///C|/x/../..", "file:///C:/", "", "/C:/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->pathname(), c.pathname);
    EXPECT_EQ(url->search(), c.search);
  }
}

TEST(UrlTest, ResolvesAgainstABase) {
  const auto base = parse_url("https://a.b.c/chat/room?x#y");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"/f/1", "https://a.b.c/f/1"},
      {"../window?kind=user", "https://a.b.c/window?kind=user"},
      {"?q", "https://a.b.c/chat/room?q"},
      {"#z", "https://a.b.c/chat/room?x#z"},
      {"//other.example", "https://other.example/"},
      {"\\\\other.example\\p", "https://other.example/p"},
      {"mailto:x@y", "mailto:x@y"},
  };
  for (const auto& [input, href] : cases) {
    const auto url = parse_url(input, &*base);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->href(), href) << input;
  }
  const auto opaque = parse_url("mailto:x@y");
  EXPECT_FALSE(parse_url("relative", &*opaque));
}

TEST(UrlTest, InternationalHostsBecomeAscii) {
  const std::string long_tail = [] {
    std::string labels;
    for (int i = 0; i < 120; ++i) labels += "Ab.";
    return labels;
  }();
  const std::pair<std::string, std::string> cases[] = {
      {"https://B\u00FCcher.example/", "xn--bcher-kva.example"},
      {"https://b%C3%BCcher.example/", "xn--bcher-kva.example"},  // percent-encoded
      {"https://\uFF21\uFF22\u3002example/", "ab.example"},       // width, case and dots
      {"https://fa\u00DF.de/", "xn--fa-hia.de"},                  // non-transitional
      {"https://\u2603/", "xn--n3h"},                             // valid in UTS 46 only
      // Longer than DNS allows, which a URL does not check.
      {"https://\u00E4." + long_tail + "com/", "xn--4ca." +
                                                   [&] {
                                                     std::string lower = long_tail;
                                                     for (char& ch : lower)
                                                       ch = static_cast<char>(std::tolower(ch));
                                                     return lower;
                                                   }() +
                                                   "com"},
  };
  for (const auto& [input, host] : cases) {
    auto url = parse_url(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->hostname(), host) << input;
  }
}

TEST(UrlTest, RefusesBrokenHosts) {
  for (const char* input : {
           "https://a\u200Db/",      // a joiner out of context
           "https://\u00E4\uFFFD/",  // what stood for ill-formed UTF-8
           "https://%C3/",
           "https://\u00E4%00/",
           "https://a b/",
           "https://a%00b/",
           "https://a<b/",
           "http://a^b/",
           "https://%25/",
           "https:///",
           "https://user@/",
           "https://h:65536/",
           "https://h:8o/",
           "http://1.2.3.256/",
           "http://1.2.3.4.5/",
           "http://0x100000000/",
           "http://09/",
           "http://[::1",
           "http://[1::2::3]/",
           "http://[::1.2.3]/",
           "http://[::01.2.3.4]/",
           "sc://a b/",
           "",
           "no-scheme",
           "//no-base",
       })
    EXPECT_FALSE(parse_url(input)) << input;
}

TEST(UrlTest, Origins) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Example.com:443/x", "https://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"ws://h:80/", "ws://h"},
      {"ftp://h/", "ftp://h"},
      {"https://[::1]:444/", "https://[::1]:444"},
      // A blob URL has the origin of the http(s) URL inside it; any other is opaque.
      {"blob:https://a.b.c/2f0c-41", "https://a.b.c"},
      {"blob:http://a.b.c:8080/x", "http://a.b.c:8080"},
      {"blob:ftp://host/path", "null"},
      {"blob:file:///tmp/x", "null"},
      {"blob:blob:https://a.b.c/x", "null"},
      {"blob:2f0c-41", "null"},
      {"file:///etc/hosts", "null"},
      {"corvenda://sso?code=1", "null"},
      {"about:blank", "null"},
      {"data:text/html,x", "null"},
  };
  for (const auto& [input, origin] : cases) {
    const auto url = parse_url(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url_origin(*url).serialize(), origin) << input;
  }
}

TEST(UrlTest, SameOrigin) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://h/", "https://h:443/x?y#z", true},
      {"https://h/", "http://h/", false},
      {"https://h/", "https://h:8443/", false},
      {"https://h/", "https://g.h/", false},
      {"http://10.1.2.3/", "http://0xa.1.2.3/", true},  // addresses compare by value
      {"http://[::1]/", "http://[0:0::1]/", true},
      {"blob:https://h/uuid", "https://h/", true},
      {"about:blank", "about:blank", false},  // opaque origins equal nothing
      {"file:///x", "file:///x", false},
  };
  for (const auto& c : cases) {
    const auto a = parse_url(c.a), b = parse_url(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(same_origin(url_origin(*a), url_origin(*b)), c.same) << c.a << " " << c.b;
  }
}

TEST(UrlTest, ReadsFormData) {
  const std::pair<const char*, FormPairs> cases[] = {
      {"", {}},
      {"&&", {}},
      {"a", {{"a", ""}}},
      {"=b", {{"", "b"}}},
      {"a==b&a=c", {{"a", "=b"}, {"a", "c"}}},
      {"&&&a=b&&&&c=d&", {{"a", "b"}, {"c", "d"}}},
      {"a+b=c+d%2B", {{"a b", "c d+"}}},
      {"%61+%4d%4D=", {{"a MM", ""}}},
      {"%=a&%a_=%2%2af&v=%", {{"%", "a"}, {"%a_", "%2*f"}, {"v", "%"}}},
      {"%C3%A9=%E2%82%AC", {{"\xC3\xA9", "\xE2\x82\xAC"}}},
      // Ill-formed UTF-8 after decoding becomes U+FFFD, one per broken sequence.
      {"%FE%FF=%C2", {{"\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD"}}},
      {"%C2x=\xff", {{"\xEF\xBF\xBDx", "\xEF\xBF\xBD"}}},
  };
  for (const auto& [input, pairs] : cases) EXPECT_EQ(parse_form_urlencoded(input), pairs) << input;
}

TEST(UrlTest, WritesFormData) {
  EXPECT_EQ(serialize_form_urlencoded({}), "");
  EXPECT_EQ(serialize_form_urlencoded({{"a b", "c+d&e=f"}, {"", ""}}), "a+b=c%2Bd%26e%3Df&=");
  // Only ASCII alphanumerics and *-._ stay as they are.
  EXPECT_EQ(serialize_form_urlencoded({{"*-._~!'()%", "\xC3\xA9\xff"}}),
            "*-._%7E%21%27%28%29%25=%C3%A9%EF%BF%BD");
  const FormPairs pairs = {{"code", "a/b?c=d&e"}, {"state", "\xE2\x82\xAC +"}};
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(pairs)), pairs);
}

}  // namespace
}  // namespace halvane
