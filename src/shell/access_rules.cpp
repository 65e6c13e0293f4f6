#include "shell/access_rules.h"

#include <algorithm>

namespace halvane {

GlobPattern::GlobPattern(std::string_view source) : source_(source) {
  std::size_t start = 0;
  for (;;) {
    std::size_t star = source.find('*', start);
    pieces_.emplace_back(source.substr(start, star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
}

bool GlobPattern::matches(std::string_view text) const {
  if (pieces_.size() == 1) return text == pieces_.front();

  const std::string& head = pieces_.front();
  const std::string& tail = pieces_.back();
  if (text.size() < head.size() + tail.size()) return false;
  if (!text.starts_with(head) || !text.ends_with(tail)) return false;

  // The pieces between the first and the last star: the leftmost place for each leaves the
  // most room for the rest, so a greedy search is exact.
  std::string_view middle = text.substr(head.size(), text.size() - head.size() - tail.size());
  for (std::size_t i = 1; i + 1 < pieces_.size(); ++i) {
    std::size_t at = middle.find(pieces_[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + pieces_[i].size());
  }
  return true;
}

namespace {

bool context_matches(const GrantContext& context, const CallingPage& page) {
  if (std::holds_alternative<LocalPages>(context)) return page.local;
  return !page.local && std::get<RemotePages>(context).url.matches(page.url);
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const GlobPattern& p) { return p.matches(label); });
}

// The bridge script writes the same text for a call refused unread (shell/bridge_message.cpp).
AccessDecision refuse(std::string_view name) {
  AccessDecision decision;
  decision.outcome = AccessOutcome::refused;
  decision.refusal = "Command " + std::string(name) + " not allowed by ACL";
  return decision;
}

}  // namespace

bool grants_remote_pages(const CommandAccessRules& rules) {
  for (const auto& [name, grants] : rules.allowed_commands)
    for (const CommandGrant& grant : grants)
      if (std::holds_alternative<RemotePages>(grant.context)) return true;
  return false;
}

AccessDecision admit_command(const CommandAccessRules& rules, std::string_view name,
                             const CallingPage& page) {
  if (!rules.covers_app_commands && !name.starts_with(PLUGIN_COMMAND_PREFIX))
    return AccessDecision{AccessOutcome::to_program, {}, {}};

  if (auto denied = rules.denied_commands.find(name); denied != rules.denied_commands.end()) {
    for (const CommandGrant& grant : denied->second)
      if (context_matches(grant.context, page)) return refuse(name);
  }

  auto allowed = rules.allowed_commands.find(name);
  if (allowed == rules.allowed_commands.end()) return refuse(name);

  AccessDecision decision;
  for (const CommandGrant& grant : allowed->second) {
    if (!context_matches(grant.context, page)) continue;
    if (any_matches(grant.webview_patterns, page.webview_label) ||
        any_matches(grant.window_patterns, page.window_label))
      decision.grants.push_back(&grant);
  }
  if (decision.grants.empty()) return refuse(name);
  decision.outcome = AccessOutcome::admitted;
  return decision;
}

}  // namespace halvane
