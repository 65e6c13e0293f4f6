#include "shell/https_proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace halvane {
namespace {

using Env = std::map<std::string, std::string>;

EnvLookup lookup(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ChooseProxyTest, EachVariableByScheme) {
  struct Case {
    Env env;
    std::string scheme;
    std::optional<std::string> expected;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {{}, "https", none},
      {{{"HTTPS_PROXY", "http://up:3128"}}, "https", "http://up:3128"},
      {{{"https_proxy", "http://low:3128"}}, "https", "http://low:3128"},
      // Upper case wins when both are set; an empty value counts as unset.
      {{{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:2"}}, "https", "http://up:1"},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:2"}}, "https", "http://low:2"},
      // HTTP_PROXY is for plain http only.
      {{{"HTTP_PROXY", "http://plain:1"}}, "https", none},
      {{{"http_proxy", "http://plain:1"}}, "https", none},
      {{{"HTTP_PROXY", "http://plain:1"}}, "http", "http://plain:1"},
      {{{"http_proxy", "http://plain:2"}}, "http", "http://plain:2"},
      {{{"HTTPS_PROXY", "http://secure:1"}}, "http", none},
      // ALL_PROXY is the fallback for both.
      {{{"ALL_PROXY", "socks5://all:1080"}}, "https", "socks5://all:1080"},
      {{{"all_proxy", "socks5://all:1080"}}, "http", "socks5://all:1080"},
      {{{"ALL_PROXY", "socks5://all:1"}, {"HTTPS_PROXY", "http://secure:2"}},
       "https",
       "http://secure:2"},
      {{{"ALL_PROXY", ""}, {"all_proxy", "http://low:3"}}, "https", "http://low:3"},
      // Other schemes never take a proxy.
      {{{"ALL_PROXY", "http://all:1"}}, "ftp", none},
      // NO_PROXY and no_proxy, with the same precedence.
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "app.test"}}, "https", none},
      {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "app.test"}}, "https", none},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other.test"}, {"no_proxy", "app.test"}},
       "https",
       "http://p:1"},
      {{{"ALL_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https", none},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(choose_proxy(c.scheme, "app.test", lookup(c.env)), c.expected)
        << c.scheme << " with " << shown;
  }
}

TEST(NoProxyTest, Forms) {
  struct Case {
    std::string no_proxy;
    std::string host;
    bool exempt;
  };
  const Case cases[] = {
      {"", "app.test", false},
      {"*", "anything.example", true},
      {"*", "[::1]", true},
      // A host name covers itself and every host under it, never a mere suffix.
      {"app.test", "app.test", true},
      {"corvenda.test", "app.corvenda.test", true},
      {".corvenda.test", "app.corvenda.test", true},
      {".corvenda.test", "corvenda.test", true},
      {"venda.test", "app.corvenda.test", false},
      {"app.corvenda.test", "corvenda.test", false},
      {"APP.Test", "app.test", true},
      {"app.test.", "app.test", true},
      {"app.test", "app.test.", true},
      // Lists: commas and white space, empty entries skipped.
      {"a.example, ,b.example", "b.example", true},
      {"a.example b.example\tc.example", "c.example", true},
      {"a.example,b.example", "c.example", false},
      // A port after an entry is ignored.
      {"app.test:8443", "app.test", true},
      {"127.0.0.1:8080", "127.0.0.1", true},
      {"[::1]:8080", "[::1]", true},
      // Addresses match as addresses, never as names.
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"0.0.1", "127.0.0.1", false},
      {"::1", "[::1]", true},
      {"[::1]", "[::1]", true},
      {"::1", "[::2]", false},
      {"0:0:0:0:0:0:0:1", "[::1]", true},
      // Networks.
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/25", "192.168.1.127", true},
      {"192.168.1.0/25", "192.168.1.128", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"fd00::/8", "[fd12::1]", true},
      {"fd00::/8", "[fe80::1]", false},
      {"10.0.0.0/8", "[::1]", false},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"10.0.0.0/x", "10.0.0.1", false},
      {"10.0.0.0/8", "ten.example", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_proxy_matches(c.no_proxy, c.host), c.exempt)
        << "NO_PROXY=" << c.no_proxy << " host " << c.host;
  }
}

}  // namespace
}  // namespace halvane
