// The URL parser against the Web Platform Tests' shared URL data (tests/data/wpt-url).
//
// Skipped, and counted on standard output:
// - Cases that expect success for an absolute special URL whose host holds a non-ASCII code
//   point, raw or percent-encoded ("http://你好你好", "https://%e2%98%83", "file://a%C2%ADb/p").
//   Their expected hosts come from UTS 46 processing (case folding, width mapping, ignored
//   code points, Punycode), which the parser leaves out on purpose and refuses instead.
// Every other case runs: failures, file: URLs, opaque paths, IPv4 and IPv6 hosts alike, and a
// non-ASCII host that must fail fails here too.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/url.h"

namespace halvane {
namespace {

nlohmann::json load(const std::string& name) {
  std::ifstream in(std::string(TEST_DATA_DIR) + "/wpt-url/" + name);
  EXPECT_TRUE(in) << name;
  return nlohmann::json::parse(in);
}

bool has_non_ascii(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
    // A percent-encoded byte of 0x80 or above decodes to non-ASCII.
    if (text[i] == '%' && i + 2 < text.size() && std::strchr("89abcdefABCDEF", text[i + 1]) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return true;
  }
  return false;
}

// The literal host text of an absolute special URL with an authority, found without the
// parser under test: scheme, slashes, userinfo up to the last '@', host up to the port.
std::string literal_special_host(std::string_view input) {
  const std::size_t colon = input.find(':');
  if (colon == std::string_view::npos) return "";
  std::string scheme(input.substr(0, colon));
  for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (!is_special_scheme(scheme)) return "";
  std::string_view rest = input.substr(colon + 1);
  if (!rest.starts_with("//") && !rest.starts_with("\\\\") && !rest.starts_with("/\\") &&
      !rest.starts_with("\\/"))
    return "";
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(authority.substr(0, authority.find(':')));
}

TEST(UrlWptTest, UrlTestData) {
  int passed_or_failed = 0, skipped = 0;
  for (const auto& item : load("urltestdata.json")) {
    if (!item.is_object()) continue;  // a comment
    const std::string input = item["input"];
    const bool must_fail = item.value("failure", false);
    if (!must_fail && has_non_ascii(literal_special_host(input))) {
      ++skipped;
      continue;
    }
    ++passed_or_failed;

    std::optional<Url> base;
    if (item["base"].is_string()) {
      base = parse_url(item["base"].get<std::string>());
      ASSERT_TRUE(base) << "base of " << input;
    }
    SCOPED_TRACE("input <" + input + "> base <" +
                 (item["base"].is_string() ? item["base"].get<std::string>() : "") + ">");
    const auto url = parse_url(input, base ? &*base : nullptr);
    if (must_fail) {
      EXPECT_FALSE(url) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url) << "failed to parse";
    EXPECT_EQ(url->href(), item["href"]);
    EXPECT_EQ(url->protocol(), item["protocol"]);
    EXPECT_EQ(url->username, item["username"]);
    EXPECT_EQ(url->password, item["password"]);
    EXPECT_EQ(url->host_port(), item["host"]);
    EXPECT_EQ(url->hostname(), item["hostname"]);
    EXPECT_EQ(url->port_text(), item["port"]);
    EXPECT_EQ(url->pathname(), item["pathname"]);
    EXPECT_EQ(url->search(), item["search"]);
    EXPECT_EQ(url->hash(), item["hash"]);
    if (item.contains("origin")) {
      EXPECT_EQ(url_origin(*url).serialize(), item["origin"]);
    }
    if (item.contains("searchParams")) {
      // What URLSearchParams makes of the query: read as form data, written back.
      const std::string search = url->search();
      EXPECT_EQ(serialize_form_urlencoded(
                    parse_form_urlencoded(search.empty() ? search : search.substr(1))),
                item["searchParams"]);
    }
    // Writing and reading again gives the same URL.
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again) << url->href();
    EXPECT_EQ(again->href(), url->href());
  }
  std::cout << "urltestdata.json: " << passed_or_failed << " cases run, " << skipped
            << " skipped (international domain names)\n";
}

// Query and fragment percent-encoding in UTF-8, as a link's search and hash show them.
TEST(UrlWptTest, PercentEncodingData) {
  for (const auto& item : load("percent-encoding.json")) {
    if (!item.is_object()) continue;
    const std::string input = item["input"];
    const std::string expected = item["output"]["utf-8"];
    SCOPED_TRACE(input);
    const auto url = parse_url("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->search(), "?" + expected);
    EXPECT_EQ(url->hash(), "#" + expected);
  }
}

}  // namespace
}  // namespace halvane
