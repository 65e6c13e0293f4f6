// The window shell's built-in commands that pages may be granted: the application's
// identity, events between pages, images, paths, and queries on windows and web views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge_message.h"
#include "shell/events.h"
#include "shell/result.h"

namespace halvane {

class App;
class Window;

struct ImageResource {
  std::vector<std::uint8_t> rgba;  // rows one after another, 4 bytes a pixel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Bounds on the images one page keeps, far above what a front end needs: a count, the pixel
// bytes of one image, and the pixel bytes of all of them.
inline constexpr std::size_t MAX_IMAGES_PER_PAGE = 64;
inline constexpr std::uint64_t MAX_IMAGE_BYTES = 64 * 1024 * 1024;
inline constexpr std::uint64_t MAX_IMAGE_BYTES_PER_PAGE = 256 * 1024 * 1024;

// What the bridge keeps for the document that a web view shows; it goes with the document.
struct PageResources {
  std::string page_id;
  std::map<std::uint32_t, ImageResource> images;  // by resource id
  std::uint64_t image_bytes = 0;                  // the pixel bytes of all of them
};

// One admitted call of a built-in command, on the main thread.
struct BuiltinCall {
  std::string_view name;  // the whole name: "plugin:window|title"
  const nlohmann::json& args;
  App& app;
  Window& window;  // the calling web view's window; they share the label
  PageResources& page;
  EventRegistry& events;
};

// Runs the command and gives its answer: the reply written as JSON text (at most
// MAX_REPLY_BYTES of it) or the error text. Names without a body here are answered
// "Command {name} not found". Main thread.
BridgeAnswer run_builtin(const BuiltinCall& call);

}  // namespace halvane
