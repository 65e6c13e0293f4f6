// A page's call of the program's own commands, as the bridge hands it to the program, and
// the one-time answer channel back to the page.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace halvane {

// Only pages of the configured front-end origin (a blob URL by its inner origin) get this far:
// the bridge refuses every other page's calls itself.
struct InvokeRequest {
  std::string command;
  nlohmann::json args;  // as the page sent it (an object for well-behaved pages)
  std::string webview_label;
  std::string window_label;
  std::string page_url;
};

struct ReplySlot;

// Answers one call, from any thread: the answer reaches the page through the main thread.
// Only the first answer counts. When the web view has gone in the meantime the answer is
// dropped. Copies answer the same call.
class InvokeResponder {
 public:
  explicit InvokeResponder(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}

  void resolve(nlohmann::ordered_json value) const;
  void reject(std::string error) const;

 private:
  std::shared_ptr<ReplySlot> slot_;
};

// The program's dispatcher, called on the main thread for each call of a front-end page whose
// name does not begin with "plugin:". True when it has taken the call (it answers now or later);
// false when it does not know the command, which the bridge then rejects as not found. The request
// is the handler's to take from: it may move the arguments out (they can be large), but must leave
// `command` as it was when it returns false.
using CommandHandler = std::function<bool(InvokeRequest&, const InvokeResponder&)>;

}  // namespace halvane
