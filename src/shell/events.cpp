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

std::uint64_t EventRegistry::listen(std::string event, EventTarget target,
                                    std::string webview_label, std::string page_id,
                                    std::uint64_t callback) {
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

void EventRegistry::forget_webview(std::string_view webview_label, std::string_view keep_page) {
  std::erase_if(listeners_, [&](const Listener& l) {
    return l.webview_label == webview_label && (keep_page.empty() || l.page_id != keep_page);
  });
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
  for (const Listener& l : listeners_) {
    if (l.event != event || !hears(l.target, target)) continue;
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["event"] = l.event;
    message["id"] = l.id;
    message["payload"] = payload;
    out.push_back(EventDelivery{l.webview_label, l.page_id, l.callback, message.dump()});
  }
  return out;
}

}  // namespace halvane
