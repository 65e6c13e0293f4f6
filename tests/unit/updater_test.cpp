#include "shell/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "shell/update_manifest.h"
#include "test_data.h"

namespace halvane {
namespace {

std::string read_data(const std::string& name) {
  return corvenda::testing::read_test_data("update-key/" + name);
}

std::string base64(const std::string& raw) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < raw.size(); i += 3) {
    unsigned v =
        (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8 | (unsigned char)raw[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  if (i + 1 == raw.size()) {
    unsigned v = (unsigned char)raw[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == raw.size()) {
    unsigned v = (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += "=";
  }
  return out;
}

nlohmann::json settings_json() {
  return {{"endpoints", {"https://a.test/latest.json", "https://b.test/latest.json"}},
          {"pubkey", read_data("test.pub.b64")},
          {"requireSignedVersion", true}};
}

std::string manifest(const std::string& version, const std::string& sig_file = "prehashed.minisig",
                     const std::string& target = "linux-x86_64") {
  nlohmann::json m = {{"version", version},
                      {"notes", "n"},
                      {"pub_date", "2026-12-01T00:00:00Z"},
                      {"platforms",
                       {{target,
                         {{"url", "https://a.test/app.AppImage"},
                          {"signature", base64(read_data("signed/" + sig_file))}}}}}};
  return m.dump();
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

struct FakeServer {
  std::map<std::string, Result<std::vector<std::uint8_t>>> answers;
  std::vector<std::pair<std::string, std::size_t>> requests;

  Fetcher fetcher() {
    return [this](const std::string& url, std::size_t max) -> Result<std::vector<std::uint8_t>> {
      requests.emplace_back(url, max);
      auto it = answers.find(url);
      if (it == answers.end()) return Error{"HTTP 404"};
      return it->second;
    };
  }
};

UpdateClient client_for(FakeServer& server, std::string target = "linux-x86_64") {
  auto settings = parse_updater_settings(settings_json());
  EXPECT_TRUE(settings) << settings.error();
  return UpdateClient(settings.value(), *parse_version("1.0.50"), std::move(target),
                      server.fetcher());
}

TEST(UpdaterTest, SettingsAreRead) {
  auto good = parse_updater_settings(settings_json());
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good.value().endpoints.size(), 2u);
  EXPECT_TRUE(good.value().require_signed_version);

  struct Case {
    nlohmann::json settings;
    const char* error;
  } cases[] = {
      {nullptr, "the updater settings are missing"},
      {{{"pubkey", read_data("test.pub.b64")}}, "the updater settings name no endpoint"},
      {{{"endpoints", nlohmann::json::array()}}, "the updater settings name no endpoint"},
      {{{"endpoints", {"x"}}}, "the updater settings have no public key"},
      {{{"endpoints", {"x"}}, {"pubkey", "!!"}}, "the updater's public key is not base64"},
      {{{"endpoints", {"x"}}, {"pubkey", read_data("test.pub.b64")}, {"requireSignedVersion", 1}},
       "requireSignedVersion is not a boolean"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_updater_settings(c.settings);
    ASSERT_FALSE(parsed) << c.settings.dump();
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(UpdaterTest, OnlyANewerVersionIsOffered) {
  const Version current = *parse_version("1.0.50");
  struct Case {
    const char* version;
    bool offered;
  } cases[] = {
      {"1.0.51", true},       {"1.1.0", true},           {"2.0.0-rc.1", true},
      {"1.0.50", false},      {"1.0.50+build.7", false}, {"1.0.49", false},
      {"1.0.50-rc.1", false}, {"0.9.99", false},         {"1.0.51-beta", true},
  };
  for (const auto& c : cases) {
    auto update = update_from_manifest(manifest(c.version), current, "linux-x86_64");
    ASSERT_TRUE(update) << c.version << ": " << update.error();
    EXPECT_EQ(update.value().has_value(), c.offered) << c.version;
    if (c.offered) {
      EXPECT_EQ(update.value()->version, c.version);
      EXPECT_EQ(update.value()->current_version, "1.0.50");
      EXPECT_EQ(update.value()->download_url, "https://a.test/app.AppImage");
    }
  }
  // A running pre-release is offered its release.
  auto update =
      update_from_manifest(manifest("1.0.51"), *parse_version("1.0.51-rc.2"), "linux-x86_64");
  ASSERT_TRUE(update);
  EXPECT_TRUE(update.value().has_value());
}

TEST(UpdaterTest, ManifestErrorsSayWhatFailed) {
  const Version current = *parse_version("1.0.50");
  auto sig = base64(read_data("signed/prehashed.minisig"));
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"{", "the manifest is not valid JSON"},
      {"[]", "the manifest is not a JSON object"},
      {R"({"platforms":{}})", "the manifest has no \"version\""},
      {R"({"version":1,"platforms":{}})", "the manifest's \"version\" is not a text"},
      {R"({"version":"v1.0.51","platforms":{}})",
       "the manifest's version is not a semantic version"},
      {R"({"version":"1.0.51"})", "the manifest has no \"platforms\" object"},
      {R"({"version":"1.0.51","platforms":{"linux-x86_64":{"signature":")" + sig + R"("}}})",
       "the manifest has no \"url\" for linux-x86_64"},
      {R"({"version":"1.0.51","platforms":{"linux-x86_64":{"url":"http://a/x","signature":")" +
           sig + R"("}}})",
       "the manifest's url for linux-x86_64 is not an https URL"},
      {R"({"version":"1.0.51","platforms":{"linux-x86_64":{"url":"https://a/x","signature":"@"}}})",
       "the manifest's signature for linux-x86_64 is not base64"},
      {manifest("1.0.51", "prehashed.minisig", "linux-x86_64-apt"),
       "the manifest lists no package for linux-x86_64"},
      {std::string(20, '[') + std::string(20, ']'), "the manifest is nested too deeply"},
      {std::string(MANIFEST_MAX_BYTES + 1, ' '), "the manifest is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    auto update = update_from_manifest(c.text, current, "linux-x86_64");
    ASSERT_FALSE(update) << c.text.substr(0, 200);
    EXPECT_EQ(update.error(), c.error);
  }
}

TEST(UpdaterTest, CheckTriesEndpointsInOrderWithTheManifestCap) {
  FakeServer server;
  server.answers.emplace("https://b.test/latest.json", bytes_of(manifest("1.0.51")));
  UpdateClient client = client_for(server);
  auto update = client.check();
  ASSERT_TRUE(update) << update.error();
  ASSERT_TRUE(update.value());
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[0].first, "https://a.test/latest.json");
  EXPECT_EQ(server.requests[0].second, MANIFEST_MAX_BYTES);

  FakeServer down;
  auto failed = client_for(down).check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "manifest https://b.test/latest.json: HTTP 404");
}

TEST(UpdaterTest, DownloadVerifiesBeforeAnswering) {
  const std::string package = read_data("signed/package.bin");
  struct Case {
    const char* sig_file;
    std::string body;
    const char* error;  // nullptr: verified
  } cases[] = {
      {"prehashed.minisig", package, nullptr},
      {"legacy.minisig", package, nullptr},
      {"prehashed.minisig", package + "x", "signature: the signature does not match the package"},
      {"other-version.minisig", package,
       "signature: the trusted comment states version 1.0.52, not 1.0.51"},
      {"other-key.minisig", package, "signature: the signature was made with key "},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.answers.emplace("https://a.test/latest.json", bytes_of(manifest("1.0.51", c.sig_file)));
    server.answers.emplace("https://a.test/app.AppImage", bytes_of(c.body));
    UpdateClient client = client_for(server);
    auto update = client.check();
    ASSERT_TRUE(update && update.value()) << c.sig_file;
    auto bytes = client.download(*update.value());
    EXPECT_EQ(server.requests.back().second, PACKAGE_MAX_BYTES);
    if (!c.error) {
      ASSERT_TRUE(bytes) << c.sig_file << ": " << bytes.error();
      EXPECT_EQ(bytes.value(), bytes_of(package));
    } else {
      ASSERT_FALSE(bytes) << c.sig_file;
      EXPECT_TRUE(bytes.error().starts_with(c.error)) << bytes.error();
    }
  }
}

TEST(UpdaterTest, InstallWithoutAnAppImageTouchesNothing) {
  char dir_template[] = "/tmp/updater-test-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir_template));
  const std::string dir = dir_template;
  const std::string exe = dir + "/program";
  std::ofstream(exe) << "old";
  UpdateDescription update{"1.0.50", "1.0.51", "linux-x86_64", "https://a", "", "", ""};
  const auto bytes = bytes_of("new");
  for (const std::optional<std::string>& appimage :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("program")}) {
    Status status = install_update(update, bytes, appimage);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "no AppImage to replace: APPIMAGE is not set to an absolute path");
  }
  std::ifstream in(exe);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "old");

  Status missing = install_update(update, bytes, dir + "/gone.AppImage");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("the AppImage was not replaced: cannot find "));
  unlink(exe.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace halvane
