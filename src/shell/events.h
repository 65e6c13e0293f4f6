// Events between pages: listeners by event name and target, and the deliveries that one emit
// makes. The bridge keeps one registry on the main thread and carries out the deliveries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace halvane {

// Whom an event is for, or which events a listener hears.
struct EventTarget {
  enum class Kind { Any, App, Label };
  Kind kind = Kind::Any;
  std::string label;  // Label only: a window or web view label

  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

// A target as pages send it: {"kind": "Any"} or {"kind": "App"}; {"kind": K, "label": L}
// with K one of "AnyLabel", "Window", "Webview" and "WebviewWindow" (a window and its web
// view share their label here); or a plain label text.
Result<EventTarget> as_event_target(const nlohmann::json& value);

// One listener: its callback lives in one document (`page_id`) of one web view.
struct Listener {
  std::uint64_t id = 0;
  std::string event;
  EventTarget target;
  std::string webview_label;
  std::string page_id;
  std::uint64_t callback = 0;
};

// A page may keep this many listeners at once; a front end needs a few dozen.
inline constexpr std::size_t MAX_LISTENERS_PER_PAGE = 1024;
// ... and this many bytes of the texts the page chose for them, event names and target labels
// together; a front end's fit in a few kilobytes.
inline constexpr std::size_t MAX_LISTENER_BYTES_PER_PAGE = 1024 * 1024;

// What one emit brings one document: each listener's callback is called with
// {"event": name, "id": listener id, "payload": payload}. The payload is written once per
// emit and shared by every document it reaches.
struct EventDelivery {
  std::string webview_label;
  std::string page_id;
  std::string event;
  std::shared_ptr<const std::string> payload;  // JSON text
  std::vector<std::uint64_t> listeners;        // listener id and callback id, in pairs
};

class EventRegistry {
 public:
  // The new listener's id; ids are never reused. An error when the page already has
  // MAX_LISTENERS_PER_PAGE listeners, or when its listeners' names and labels would pass
  // MAX_LISTENER_BYTES_PER_PAGE.
  Result<std::uint64_t> listen(std::string event, EventTarget target, std::string webview_label,
                               std::string page_id, std::uint64_t callback);
  // Removes listener `id` of `event` when it belongs to the web view; false when none did.
  bool unlisten(std::string_view event, std::uint64_t id, std::string_view webview_label);
  // Forgets the listeners of one document.
  void forget_page(std::string_view page_id);

  // Who hears `event` sent to `target`, in the order they began listening, grouped by
  // document in the order of each document's first listener: an event sent to every target
  // reaches every listener of its name; a listener of every target hears every event of its
  // name; otherwise the targets must be the same.
  std::vector<EventDelivery> emit(std::string_view event, const EventTarget& target,
                                  const nlohmann::json& payload) const;

  const std::vector<Listener>& listeners() const { return listeners_; }

 private:
  std::uint64_t next_id_ = 1;
  std::vector<Listener> listeners_;
};

}  // namespace halvane
