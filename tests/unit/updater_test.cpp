#include "shell/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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

struct FakeServer {
  std::map<std::string, Result<std::string>> answers;
  std::vector<std::pair<std::string, FetchKind>> requests;

  Fetcher fetcher() {
    return [this](const std::string& url, FetchKind kind, const BodySink& sink) -> Status {
      requests.emplace_back(url, kind);
      auto it = answers.find(url);
      if (it == answers.end()) return Error{"HTTP 404"};
      if (!it->second) return Error{it->second.error()};
      // In pieces, as a body arrives.
      const std::string_view body = it->second.value();
      for (std::size_t at = 0; at < body.size(); at += 1000)
        if (Status taken = sink(body.substr(at, 1000)); !taken) return taken;
      return Status::success();
    };
  }
};

// The server offers 1.0.51, signed as in `sig_file`, with this package body (or failure).
void offer(FakeServer& server, const char* sig_file, Result<std::string> body) {
  server.answers.emplace("https://a.test/latest.json", manifest("1.0.51", sig_file));
  server.answers.emplace("https://a.test/app.AppImage", std::move(body));
}

UpdateClient client_for(FakeServer& server, std::string target = "linux-x86_64") {
  auto settings = parse_updater_settings(settings_json());
  EXPECT_TRUE(settings) << settings.error();
  return UpdateClient(settings.value(), *parse_version("1.0.50"), std::move(target),
                      server.fetcher());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A folder with a pretend AppImage in it, removed with everything in it.
struct AppFolder {
  std::string dir;
  std::string appimage;
  AppFolder() {
    char tmpl[] = "/tmp/updater-test-XXXXXX";
    dir = mkdtemp(tmpl);
    appimage = dir + "/Corvenda.AppImage";
    std::ofstream(appimage) << "old";
    chmod(appimage.c_str(), 0750);
  }
  ~AppFolder() { std::filesystem::remove_all(dir); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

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

// Only this program's entry is judged: another platform's entry, however broken, leaves the
// check working, for an AppImage and for a .deb installation alike.
TEST(UpdaterTest, OtherPlatformsEntriesAreNotJudged) {
  const Version current = *parse_version("1.0.50");
  const nlohmann::json good = {{"url", "https://a.test/app.AppImage"},
                               {"signature", base64(read_data("signed/prehashed.minisig"))}};
  const nlohmann::json broken[] = {
      {{"url", "http://a.test/app.AppImage"}, {"signature", good["signature"]}},
      {{"url", "https://a.test/app.AppImage"}},
      {{"url", "https://a.test/app.AppImage"}, {"signature", "@"}},
      {{"url", 5}, {"signature", good["signature"]}},
      "not an object",
      nullptr,
      nlohmann::json::array(),
  };
  for (const char* target : {"linux-x86_64", "linux-x86_64-apt"}) {
    for (const auto& other : broken) {
      nlohmann::json m = {{"version", "1.0.51"}, {"platforms", {{target, good}}}};
      m["platforms"]["linux-aarch64"] = other;
      m["platforms"][std::string(target) == "linux-x86_64" ? "linux-x86_64-apt" : "linux-x86_64"] =
          other;
      auto update = update_from_manifest(m.dump(), current, target);
      ASSERT_TRUE(update) << target << " beside " << other.dump() << ": " << update.error();
      ASSERT_TRUE(update.value()) << target;
      EXPECT_EQ(update.value()->download_url, "https://a.test/app.AppImage");
      EXPECT_EQ(update.value()->target, target);
      // The same entry as this program's own is refused.
      m["platforms"][target] = other;
      EXPECT_FALSE(update_from_manifest(m.dump(), current, target)) << other.dump();
    }
  }
}

TEST(UpdaterTest, CheckTriesEndpointsInOrderWithTheManifestCap) {
  FakeServer server;
  server.answers.emplace("https://b.test/latest.json", manifest("1.0.51"));
  UpdateClient client = client_for(server);
  auto update = client.check();
  ASSERT_TRUE(update) << update.error();
  ASSERT_TRUE(update.value());
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_EQ(server.requests[0].first, "https://a.test/latest.json");
  EXPECT_EQ(server.requests[0].second, FetchKind::Manifest);
  EXPECT_EQ(fetch_limit(FetchKind::Manifest), MANIFEST_MAX_BYTES);
  EXPECT_EQ(fetch_limit(FetchKind::Package), PACKAGE_MAX_BYTES);

  FakeServer down;
  auto failed = client_for(down).check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "manifest https://b.test/latest.json: HTTP 404");
}

// The package goes into a private file beside the AppImage and is verified there; a package
// that fails leaves nothing behind. A signature that refuses every package (another key, a
// trusted comment of another version or none, a global signature that does not match its
// comment) refuses it before the package is fetched, in the same words.
TEST(UpdaterTest, DownloadVerifiesTheFileBesideTheAppImage) {
  const std::string package = read_data("signed/package.bin");
  const std::string ours = "trusted comment: version:1.0.51\n";
  struct Case {
    const char* sig_file;
    std::optional<std::string> body;  // none: the transfer fails
    const char* error;                // nullptr: verified
    bool fetched;                     // whether the package was asked for
    std::string trusted_line = {};    // replaces the signature's trusted-comment line
  } cases[] = {
      {"prehashed.minisig", package, nullptr, true},
      {"legacy.minisig", package, nullptr, true},
      {"prehashed.minisig", package + "x", "signature: the signature does not match the package",
       true},
      {"legacy.minisig", package.substr(1), "signature: the signature does not match the package",
       true},
      {"prehashed.minisig", std::nullopt, "Timeout was reached", true},
      {"other-version.minisig", package,
       "signature: the trusted comment states version 1.0.52, not 1.0.51", false},
      {"no-version.minisig", package, "signature: the trusted comment does not state one version",
       false},
      {"other-key.minisig", package, "signature: the signature was made with key ", false},
      {"prehashed.minisig", package,
       "signature: the global signature does not match the trusted comment", false,
       "trusted comment: version:1.0.51 \n"},
  };
  for (const auto& c : cases) {
    AppFolder folder;
    FakeServer server;
    offer(server, c.sig_file, c.body ? Result<std::string>(*c.body) : Error{"Timeout was reached"});
    UpdateClient client = client_for(server);
    auto update = client.check();
    ASSERT_TRUE(update && update.value()) << c.sig_file;
    UpdateDescription described = *update.value();
    if (!c.trusted_line.empty()) {
      const std::size_t at = described.signature.find(ours);
      ASSERT_NE(at, std::string::npos);
      described.signature.replace(at, ours.size(), c.trusted_line);
    }
    auto held = client.download(described, folder.appimage);
    EXPECT_EQ(server.requests.size(), c.fetched ? 2u : 1u) << c.sig_file;
    if (c.fetched) {
      EXPECT_EQ(server.requests.back(),
                std::make_pair(std::string("https://a.test/app.AppImage"), FetchKind::Package));
    }
    if (!c.error) {
      ASSERT_TRUE(held) << c.sig_file << ": " << held.error();
      EXPECT_EQ(std::filesystem::path(held.value().path()).parent_path(), folder.dir);
      EXPECT_EQ(read_file(held.value().path()), package);
      struct stat st;
      ASSERT_EQ(stat(held.value().path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    } else {
      ASSERT_FALSE(held) << c.sig_file;
      EXPECT_TRUE(held.error().starts_with(c.error)) << held.error();
      EXPECT_EQ(folder.names(), std::vector<std::string>{"Corvenda.AppImage"}) << c.sig_file;
    }
    EXPECT_EQ(read_file(folder.appimage), "old");
  }
}

// Without an AppImage there is nothing the package could replace: it is not downloaded.
TEST(UpdaterTest, NothingIsDownloadedWithoutAnAppImage) {
  AppFolder folder;
  struct Case {
    std::optional<std::string> appimage;
    std::string error;
  } cases[] = {
      {std::nullopt, "no AppImage to replace: the program does not run from an AppImage"},
      {"", "no AppImage to replace: the program does not run from an AppImage"},
      {"Corvenda.AppImage", "no AppImage to replace: the program does not run from an AppImage"},
      {folder.dir + "/gone.AppImage",
       "cannot find " + folder.dir + "/gone.AppImage: No such file or directory"},
      {folder.dir, folder.dir + " is not a regular file"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    offer(server, "prehashed.minisig", read_data("signed/package.bin"));
    UpdateClient client = client_for(server);
    auto update = client.check();
    ASSERT_TRUE(update && update.value());
    auto held = client.download(*update.value(), c.appimage);
    ASSERT_FALSE(held) << c.appimage.value_or("(unset)");
    EXPECT_EQ(held.error(), c.error);
    EXPECT_EQ(server.requests.size(), 1u) << "only the manifest was asked for";
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"Corvenda.AppImage"});
}

TEST(UpdaterTest, InstallRenamesTheVerifiedFileOverTheAppImage) {
  AppFolder folder;
  FakeServer server;
  offer(server, "prehashed.minisig", read_data("signed/package.bin"));
  UpdateClient client = client_for(server);
  auto update = client.check();
  ASSERT_TRUE(update && update.value());
  auto held = client.download(*update.value(), folder.appimage);
  ASSERT_TRUE(held) << held.error();

  // Without an AppImage nothing is touched and the package stays held.
  for (const std::optional<std::string>& appimage :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("Corvenda.AppImage")}) {
    Status status = install_update(*update.value(), held.value(), appimage);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "no AppImage to replace: the program does not run from an AppImage");
  }
  EXPECT_EQ(read_file(folder.appimage), "old");
  EXPECT_EQ(folder.names().size(), 2u);

  Status installed = install_update(*update.value(), held.value(), folder.appimage);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(folder.appimage), read_data("signed/package.bin"));
  struct stat st;
  ASSERT_EQ(stat(folder.appimage.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"Corvenda.AppImage"});
}

}  // namespace
}  // namespace halvane
