// The HTTPS client against the fixture server over real TLS, in a network namespace of the
// test's own that trusts the test CA (tests/env/run-integration.sh).
#include "shell/https_client.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/gobject.h"
#include "support/run_until.h"
#include "support/test_process.h"

namespace halvane {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

std::string server_host() {
  const char* host = g_getenv("TEST_SERVER_HOST");
  return host ? host : "app.corvenda.test";
}

std::string url(const std::string& path) { return "https://" + server_host() + path; }

// The fixture server on port 443 of the namespace's loopback, for the whole test process.
class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* pki = g_getenv("TEST_PKI_DIR");
    ASSERT_NE(pki, nullptr) << "run under tests/env/run-integration.sh";
    const char* scratch = g_getenv("TESTENV_DIR");
    port_file_ = std::string(scratch ? scratch : g_get_tmp_dir()) + "/https-fixture.port";
    g_unlink(port_file_.c_str());
    std::string cert = std::string(pki) + "/server.pem", key = std::string(pki) + "/server.key";
    const char* argv[] = {"/usr/bin/python3",
                          FIXTURE_SERVER,
                          "--port",
                          "443",
                          "--port-file",
                          port_file_.c_str(),
                          "--cert",
                          cert.c_str(),
                          "--key",
                          key.c_str(),
                          nullptr};
    process_ = test::start_test_process(argv, G_SUBPROCESS_FLAGS_NONE, "the fixture server");
    ASSERT_TRUE(process_);
    ASSERT_TRUE(
        test::run_until([&] { return g_file_test(port_file_.c_str(), G_FILE_TEST_EXISTS); }, 15s))
        << "the fixture server did not start";
  }
  void TearDown() override {
    if (process_) {
      g_subprocess_force_exit(process_.get());
      g_subprocess_wait(process_.get(), nullptr, nullptr);
    }
  }

 private:
  std::string port_file_;
  Ref<GSubprocess> process_;
};

HttpsClient client(HttpsClientSettings settings = {}) {
  auto built = HttpsClient::build(settings);
  if (!built) ADD_FAILURE() << built.error();
  return built.value();
}

TEST(HttpsClientTest, AnyStatusIsAnAnswerAndRedirectsAreNotFollowed) {
  for (long status : {200L, 204L, 301L, 302L, 307L, 400L, 401L, 404L, 500L, 503L}) {
    auto reply = client().get(url("/status/" + std::to_string(status)));
    ASSERT_TRUE(reply) << status << ": " << reply.error();
    EXPECT_EQ(reply.value().status, status);
    // A 3xx is returned as it is: its body, not the page that its Location names.
    if (status != 204) {
      EXPECT_EQ(reply.value().body, "status " + std::to_string(status));
    }
  }
}

TEST(HttpsClientTest, JsonPostSendsTheBodyAndNoExtraHeaders) {
  const std::string body = R"({"code":"c\"1","code_verifier":"v"})";
  auto reply = client().post_json(url("/echo"), body);
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(reply.value().status, 200);
  Json echo = Json::parse(reply.value().body);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], body);
  std::map<std::string, std::string> headers;
  for (const auto& h : echo["headers"]) headers[h[0]] = h[1];
  EXPECT_EQ(headers["Content-Type"], "application/json");
  EXPECT_EQ(headers["Accept"], "*/*");
  EXPECT_EQ(headers["Content-Length"], std::to_string(body.size()));
  for (const char* absent : {"User-Agent", "Cookie", "Authorization", "Expect"})
    EXPECT_EQ(headers.count(absent), 0u) << absent;

  auto get = client().get(url("/echo"));
  ASSERT_TRUE(get) << get.error();
  EXPECT_EQ(Json::parse(get.value().body)["method"], "GET");
}

TEST(HttpsClientTest, BodyLimit) {
  struct Case {
    std::size_t max_body;
    std::size_t size;
    bool ok;
  };
  const Case cases[] = {
      {HTTPS_MAX_BODY, HTTPS_MAX_BODY, true},
      {HTTPS_MAX_BODY, HTTPS_MAX_BODY + 1, false},
      {HTTPS_MAX_BODY, 8 * HTTPS_MAX_BODY, false},
      {3 * HTTPS_MAX_BODY, 2 * HTTPS_MAX_BODY + 7, true},
      {10, 0, true},
  };
  for (const auto& c : cases) {
    for (const char* form : {"", "?unannounced=1"}) {
      HttpsClientSettings settings;
      settings.max_body = c.max_body;
      auto reply = client(settings).get(url("/bytes/" + std::to_string(c.size) + form));
      EXPECT_EQ(reply.ok(), c.ok) << c.size << " bytes" << form << " with a limit of " << c.max_body
                                  << (reply ? "" : ": " + reply.error());
      if (reply) {
        EXPECT_EQ(reply.value().body, std::string(c.size, 'x'));
      } else {
        EXPECT_NE(reply.error().find("larger than"), std::string::npos) << reply.error();
      }
    }
  }
}

TEST(HttpsClientTest, BodyToSink) {
  HttpsClientSettings settings;
  settings.max_body = 4 * HTTPS_MAX_BODY;
  std::size_t received = 0;
  long seen_status = 0;
  auto reply =
      client(settings).get_to(url("/bytes/3000001"), [&](long status, std::string_view chunk) {
        seen_status = status;
        received += chunk.size();
        return true;
      });
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply.value().status, 200);
  EXPECT_TRUE(reply.value().body.empty());
  EXPECT_EQ(seen_status, 200);
  EXPECT_EQ(received, 3000001u);

  // The limit holds for a sink too, and a sink can stop the request.
  settings.max_body = HTTPS_MAX_BODY;
  auto over = client(settings).get_to(url("/bytes/3000001?unannounced=1"),
                                      [](long, std::string_view) { return true; });
  EXPECT_FALSE(over);
  auto stopped =
      client(settings).get_to(url("/bytes/1000"), [](long, std::string_view) { return false; });
  EXPECT_FALSE(stopped);
}

TEST(HttpsClientTest, TimeOuts) {
  struct Case {
    const char* what;
    HttpsClientSettings settings;
  };
  HttpsClientSettings whole, read;
  whole.request_timeout = 1500ms;
  read.read_timeout = 1s;
  for (const Case& c : {Case{"whole request", whole}, Case{"read", read}}) {
    for (const char* path : {"/stall?after=0", "/stall?after=5"}) {
      auto start = std::chrono::steady_clock::now();
      auto reply = client(c.settings).get(url(path));
      auto took = std::chrono::steady_clock::now() - start;
      EXPECT_FALSE(reply) << c.what << " " << path;
      // Generous: the point is that the request ends long before the server lets go (60 s).
      EXPECT_LT(took, 15s) << c.what << " " << path;
    }
  }
}

// A server that accepts the connection (the kernel does, from its backlog) and never answers
// the TLS handshake: only the connect time-out ends the request.
TEST(HttpsClientTest, ConnectTimeOutCoversTheHandshake) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string silent = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  HttpsClientSettings settings;
  settings.connect_timeout = 1s;
  auto start = std::chrono::steady_clock::now();
  auto reply = client(settings).get(silent);
  auto took = std::chrono::steady_clock::now() - start;
  close(listener);
  EXPECT_FALSE(reply);
  EXPECT_LT(took, 15s);
}

// The request goes where the URL parser says it goes: a backslash ends the host and upper
// case is the same host, as a browser reads them.
TEST(HttpsClientTest, UrlAsTheParserReadsIt) {
  std::string upper = server_host();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& text :
       {"https://" + server_host() + "\\echo", "https://" + upper + "/echo"}) {
    auto reply = client().get(text);
    ASSERT_TRUE(reply) << text << ": " << reply.error();
    EXPECT_EQ(reply.value().status, 200) << text;
  }
}

TEST(HttpsClientTest, RefusedUrls) {
  for (const char* bad :
       {"http://app.corvenda.test/echo", "not a url", "ftp://host/x", "https://127.0.0.1:1/echo"}) {
    auto reply = client().get(bad);
    EXPECT_FALSE(reply) << bad;
  }
}

// The proxy from the environment is used (a proxy port with nothing behind it fails the
// request), and NO_PROXY exempts the host.
TEST(HttpsClientTest, ProxyFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* value;
    const char* no_proxy;
    bool ok;
  };
  const Case cases[] = {
      {"HTTPS_PROXY", "http://127.0.0.1:9", nullptr, false},
      {"https_proxy", "http://127.0.0.1:9", nullptr, false},
      {"ALL_PROXY", "http://127.0.0.1:9", nullptr, false},
      {"all_proxy", "socks5://127.0.0.1:9", nullptr, false},
      {"HTTP_PROXY", "http://127.0.0.1:9", nullptr, true},
      {"HTTPS_PROXY", "http://127.0.0.1:9", "corvenda.test", true},
      {"HTTPS_PROXY", "http://127.0.0.1:9", "other.test", false},
  };
  for (const auto& c : cases) {
    setenv(c.name, c.value, 1);
    if (c.no_proxy) setenv("NO_PROXY", c.no_proxy, 1);
    auto reply = client().get(url("/echo"));
    unsetenv(c.name);
    unsetenv("NO_PROXY");
    EXPECT_EQ(reply.ok(), c.ok) << c.name << "=" << c.value
                                << (c.no_proxy ? std::string(" NO_PROXY=") + c.no_proxy : "")
                                << (reply ? "" : ": " + reply.error());
  }
}

}  // namespace
}  // namespace halvane

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new halvane::ServerEnvironment);
  return RUN_ALL_TESTS();
}
