#include "shell/events.h"

#include <algorithm>

#include "shell/command_args.h"

namespace halvane {

Result<EventTarget> as_event_target(const nlohmann::json& value) {
  if (value.is_string()) return EventTarget{EventTarget::Kind::Label, value.get<std::string>()};
  if (!value.is_object()) return Error{invalid_type(value, "an event target")};
  auto kind = value.find("kind");
  if (kind == value.end()) return Error{"missing field `kind`"};
  if (!kind->is_string()) return Error{invalid_type(*kind, "a target kind")};
  const std::string name = kind->get<std::string>();
  if (name == "Any") return EventTarget{};
  if (name == "App") return EventTarget{EventTarget::Kind::App, {}};
  if (name == "AnyLabel" || name == "Window" || name == "Webview" || name == "WebviewWindow") {
    auto label = value.find("label");
    if (label == value.end()) return Error{"missing field `label`"};
    if (!label->is_string()) return Error{invalid_type(*label, "a string")};
    return EventTarget{EventTarget::Kind::Label, label->get<std::string>()};
  }
  return Error{"unknown variant `" + name +
               "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
               "`WebviewWindow`"};
}

namespace {

// The bytes of a listener's texts that its page chose.
std::size_t page_bytes(std::string_view event, const EventTarget& target) {
  return event.size() + target.label.size();
}

}  // namespace

Result<std::uint64_t> EventRegistry::listen(std::string event, EventTarget target,
                                            std::string webview_label, std::string page_id,
                                            std::uint64_t callback) {
  std::size_t of_page = 0;
  std::size_t bytes = page_bytes(event, target);
  for (const Listener& l : listeners_) {
    if (l.page_id != page_id) continue;
    ++of_page;
    bytes += page_bytes(l.event, l.target);
  }
  if (of_page >= MAX_LISTENERS_PER_PAGE)
    return Error{"too many event listeners in this page (at most " +
                 std::to_string(MAX_LISTENERS_PER_PAGE) + ")"};
  if (bytes > MAX_LISTENER_BYTES_PER_PAGE)
    return Error{"the event listeners of this page would hold more than " +
                 std::to_string(MAX_LISTENER_BYTES_PER_PAGE) +
                 " bytes of event names and target labels"};
  const std::uint64_t id = next_id_++;
  listeners_.push_back(Listener{id, std::move(event), std::move(target), std::move(webview_label),
                                std::move(page_id), callback});
  return id;
}

bool EventRegistry::unlisten(std::string_view event, std::uint64_t id,
                             std::string_view webview_label) {
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
    return l.id == id && l.event == event && l.webview_label == webview_label;
  });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void EventRegistry::forget_page(std::string_view page_id) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.page_id == page_id; });
}

namespace {

bool hears(const EventTarget& listening, const EventTarget& sent) {
  if (sent.kind == EventTarget::Kind::Any || listening.kind == EventTarget::Kind::Any) return true;
  return listening == sent;
}

}  // namespace

std::vector<EventDelivery> EventRegistry::emit(std::string_view event, const EventTarget& target,
                                               const nlohmann::json& payload) const {
  std::vector<EventDelivery> out;
  std::shared_ptr<const std::string> text;
  for (const Listener& l : listeners_) {
    if (l.event != event || !hears(l.target, target)) continue;
    if (!text) text = std::make_shared<const std::string>(payload.dump());
    auto page = std::find_if(out.begin(), out.end(),
                             [&](const EventDelivery& d) { return d.page_id == l.page_id; });
    if (page == out.end())
      page = out.insert(out.end(), EventDelivery{l.webview_label, l.page_id, l.event, text, {}});
    page->listeners.push_back(l.id);
    page->listeners.push_back(l.callback);
  }
  return out;
}

}  // namespace halvane
