// The URL parser against the Web Platform Tests' shared URL data (tests/data/wpt-url): every
// case runs, international domain names included.
#include <gtest/gtest.h>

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

TEST(UrlWptTest, UrlTestData) {
  int cases = 0;
  for (const auto& item : load("urltestdata.json")) {
    if (!item.is_object()) continue;  // a comment
    const std::string input = item["input"];
    const bool must_fail = item.value("failure", false);
    ++cases;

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
    if (!url) {
      ADD_FAILURE() << "failed to parse";
      continue;
    }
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
  std::cout << "urltestdata.json: " << cases << " cases run, none skipped\n";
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
