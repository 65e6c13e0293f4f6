// The window shell's built-in commands that pages may be granted: the application's
// identity, events between pages, images, paths, and queries on windows and web views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge_message.h"
#include "shell/events.h"
#include "shell/image_decode.h"
#include "shell/result.h"

namespace halvane {

class App;
class Window;

// Bounds on the images one page keeps, far above what a front end needs: a count and the pixel
// bytes of all of them (those of one image: MAX_IMAGE_BYTES).
inline constexpr std::size_t MAX_IMAGES_PER_PAGE = 64;
inline constexpr std::uint64_t MAX_IMAGE_BYTES_PER_PAGE = 256 * 1024 * 1024;

// What the bridge keeps for the document that a web view shows; it goes with the document.
struct PageResources {
  std::string page_id;
  std::map<std::uint32_t, ImageResource> images;  // by resource id
  std::uint64_t image_bytes = 0;                  // the pixel bytes of all of them
};

struct ReplySlot;

// How a built-in whose work runs off the main thread answers its call later: `finish` runs on
// the main thread with the calling document's resources, while that document is still the one
// its web view shows, and gives the answer. Once the document has gone, the call is answered
// "the calling document is no longer shown" without `finish` (and not at all when the web view
// has gone). Only the first answer counts; copies answer the same call. Any thread.
class LaterAnswer {
 public:
  using Finish = std::function<BridgeAnswer(PageResources&)>;
  LaterAnswer(std::shared_ptr<ReplySlot> slot, std::weak_ptr<Window> window, std::string page_id)
      : slot_(std::move(slot)), window_(std::move(window)), page_id_(std::move(page_id)) {}
  void finish(Finish finish) const;

 private:
  std::shared_ptr<ReplySlot> slot_;
  std::weak_ptr<Window> window_;
  std::string page_id_;
};

// One admitted call of a built-in command, on the main thread.
struct BuiltinCall {
  std::string_view name;  // the whole name: "plugin:window|title"
  const nlohmann::json& args;
  App& app;
  Window& window;  // the calling web view's window; they share the label
  PageResources& page;
  EventRegistry& events;
  const LaterAnswer& later;
};

// Runs the command and gives its answer: the reply written as JSON text (at most
// MAX_REPLY_BYTES of it) or the error text; none when the command answers later through
// `call.later`. Names without a body here are answered "Command {name} not found". Main thread.
std::optional<BridgeAnswer> run_builtin(const BuiltinCall& call);

}  // namespace halvane
