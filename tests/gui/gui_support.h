// Test helpers for the GUI tier: the shell's application with real windows and web views
// under Xvfb, pages from the fixture server on two origins, and calls made from inside pages.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/app.h"
#include "shell/gobject.h"
#include "shell/invoke.h"
#include "support/run_until.h"

namespace halvane::test {

using namespace std::chrono_literals;
using Json = nlohmann::json;

inline constexpr const char* TEST_IDENTIFIER = "test.halvane.gui";
inline constexpr const char* TEST_VERSION = "0.3.1";

// tests/fixture/server.py on a free port, over plain HTTP; ended with the test process.
// Pages are built by the test: /page?html=...
class FixtureServer {
 public:
  static FixtureServer& get();
  ~FixtureServer();
  // "http://HOST:PORT" + path; HOST is 127.0.0.1 (the front end) or localhost (elsewhere).
  std::string url(const std::string& host, const std::string& path = "/") const;
  std::string local(const std::string& path = "/") const { return url("127.0.0.1", path); }
  std::string foreign(const std::string& path = "/") const { return url("localhost", path); }
  // A page of the server that shows `html`.
  std::string page(const std::string& host, const std::string& html) const;

 private:
  FixtureServer();
  Ref<GSubprocess> process_;
  int port_ = 0;
};

// Commands that a test answers itself; every other name goes to the program's own handler.
using TestCommand = std::function<void(const InvokeRequest&, const InvokeResponder&)>;
std::map<std::string, TestCommand>& test_commands();

// The one application of the test process: front end on http://127.0.0.1:PORT/, the
// program's access rules and command handler, and the message-dialog component's plugin.
App& test_app();

// Waits until the web view has finished loading a URL that matches.
bool wait_for_page(Window& window, const std::function<bool(const std::string&)>& url_matches);

// Runs `script` in the page once the call has returned, and waits until the navigation it
// starts has loaded a URL that matches.
bool navigate_in_page(Window& window, const std::string& script,
                      const std::function<bool(const std::string&)>& url_matches);

// Builds a window showing `url` and waits until the page has loaded with its bridge.
std::shared_ptr<Window> open_page(const std::string& label, const std::string& url);

// Runs `body` as an async function in the page, with `args` as the variable `args`; the
// value it returns, as JSON, or {"jsError": message} when it throws. `limit` bounds the wait.
Json eval_page(Window& window, const std::string& body, const Json& args = Json::object(),
               std::chrono::milliseconds limit = 20s);

// invoke(command, args) in the page: {"ok": reply} or {"error": text}.
Json invoke(Window& window, const std::string& command, const Json& args = Json::object());

}  // namespace halvane::test
