// The table by which the bridge admits a page's call of a built-in command, the permission
// catalogue it was derived from, and the admission itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvane {

// A label pattern compiled once, when the table is built. `*` matches any run of characters
// (the empty run included); every other character matches itself, case-sensitively. The
// whole label must match.
class GlobPattern {
 public:
  explicit GlobPattern(std::string_view source);

  const std::string& source() const { return source_; }
  bool matches(std::string_view text) const;

 private:
  std::string source_;
  // The literal runs between the stars; a pattern without a star has exactly one.
  std::vector<std::string> pieces_;
};

// Pages that the shell counts as the application's own: those on the configured front-end
// origin.
struct LocalPages {};

// Pages of another origin, admitted when their whole URL matches the pattern.
struct RemotePages {
  GlobPattern url;
};

using GrantContext = std::variant<LocalPages, RemotePages>;

struct CommandGrant {
  GrantContext context;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;  // an entry of command_scopes
};

// Values a command may or may not act on; the command itself interprets them.
struct ScopeValue {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct PermissionRule {
  std::string rule_id;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;  // none: every platform
  std::optional<std::uint64_t> rule_version;
};

struct PermissionGroup {
  std::string group_id;
  std::string description;
  std::vector<std::string> members;  // permission identifiers, in order
};

struct PluginPermissions {
  std::optional<PermissionGroup> default_set;
  std::map<std::string, PermissionRule> rules;
  std::map<std::string, PermissionGroup> rule_sets;
  std::optional<nlohmann::json> scope_schema;
};

// Plugin key ("core:window", "dialog", ...) to its permissions.
using PermissionCatalog = std::map<std::string, PluginPermissions>;

struct CommandAccessRules {
  // Command key ("plugin:window|title") to its grants.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
  std::map<std::uint64_t, ScopeValue> command_scopes;
  std::map<std::string, ScopeValue> global_scopes;
  // Handed over with the table for reference; never read when a call is admitted.
  PermissionCatalog catalogue;
  // False: a name without the "plugin:" prefix is the program's own and is not looked up.
  bool covers_app_commands = false;
};

// The page making a call, as the bridge sees it.
struct CallingPage {
  bool local = false;    // the page's origin is the configured front-end origin
  std::string_view url;  // matched by remote grants only
  std::string_view webview_label;
  std::string_view window_label;
};

enum class AccessOutcome {
  to_program,  // not the table's business: hand the call to the program's dispatcher
  admitted,
  refused,
};

struct AccessDecision {
  AccessOutcome outcome = AccessOutcome::refused;
  // The grants that passed, when admitted; they point into the rules, which outlive them.
  std::vector<const CommandGrant*> grants;
  // "Command {name} not allowed by ACL", when refused.
  std::string refusal;
};

inline constexpr std::string_view PLUGIN_COMMAND_PREFIX = "plugin:";

// Whether any allow entry admits pages of other origins than the front end's.
bool grants_remote_pages(const CommandAccessRules& rules);

// Decides one call of `name` from `page`. Deny entries win over allow entries.
AccessDecision admit_command(const CommandAccessRules& rules, std::string_view name,
                             const CallingPage& page);

}  // namespace halvane
