#include "lib/capabilities.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "lib/app_context.h"
#include "shell/shell_version.h"

namespace corvenda {
namespace {

using halvane::CommandGrant;
using halvane::GlobPattern;
using halvane::PermissionCatalog;
using halvane::PermissionGroup;
using halvane::PermissionRule;
using halvane::PluginPermissions;

using Names = std::vector<std::string_view>;
using halvane::SHELL_VERSION_COMMAND;

// One plugin key of the window shell: its commands, the commands its default set allows (in
// member order) and whether our pages get that default set.
struct PluginEntry {
  std::string_view key;
  Names commands;
  Names default_commands;
  bool granted;
};

// clang-format off
std::vector<PluginEntry> plugin_entries() {
  return {
  {"core:app",
   {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
    "fetch_data_store_identifiers", SHELL_VERSION_COMMAND, "identifier", "name",
    "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
    "set_dock_visibility", "supports_multiple_windows", "version"},
   {"version", "name", SHELL_VERSION_COMMAND, "identifier", "bundle_type", "register_listener",
    "remove_listener", "supports_multiple_windows"},
   true},
  {"core:event",
   {"emit", "emit_to", "listen", "unlisten"},
   {"listen", "unlisten", "emit", "emit_to"},
   true},
  {"core:image",
   {"from_bytes", "from_path", "new", "rgba", "size"},
   {"new", "from_bytes", "from_path", "rgba", "size"},
   true},
  {"core:menu",
   {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text"},
   {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
    "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
    "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"},
   false},
  {"core:path",
   {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
    "resolve_directory"},
   {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
    "is_absolute"},
   true},
  {"core:resources",
   {"close"},
   {"close"},
   true},
  {"core:tray",
   {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
    "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
   {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
    "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
    "set_show_menu_on_left_click"},
   false},
  {"core:webview",
   {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
    "webview_position", "webview_show", "webview_size"},
   {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
   true},
  {"core:window",
   {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
    "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
    "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
    "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom",
    "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
    "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
    "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
    "set_enabled", "set_focus", "set_focusable", "set_fullscreen",
    "set_fullscreen_on_monitor", "set_icon", "set_ignore_cursor_events", "set_max_size",
    "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
    "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
    "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
    "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
    "unminimize"},
   {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
    "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
    "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
    "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
    "monitor_from_point", "available_monitors", "cursor_position", "theme",
    "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"},
   true},
  {"dialog",
   {"message", "open", "save"},
   {"message", "save", "open"},
   false},
  {"updater",
   {"check", "download", "download_and_install", "install"},
   {"check", "download", "install", "download_and_install"},
   false},
  };
}

// The key `core` only gathers the other core keys' default sets.
constexpr std::string_view CORE_DEFAULT_MEMBERS[] = {
  "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
  "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
  "core:tray:default",
};

// The message dialog's page bridge calls `message` for alert and confirm alike, so these
// rules name it under other identifiers.
constexpr std::string_view DIALOG_MESSAGE_ALIASES[] = {"ask", "confirm"};
// clang-format on

// The window labels whose pages get the granted commands.
constexpr std::string_view GRANTED_WINDOW_PATTERNS[] = {MAIN_WINDOW_LABEL, "tab-*"};

std::string rule_suffix(std::string_view command) {
  std::string suffix(command);
  std::replace(suffix.begin(), suffix.end(), '_', '-');
  return suffix;
}

std::string allow_rule_id(std::string_view command) { return "allow-" + rule_suffix(command); }

PermissionRule allow_rule(std::string id, std::string_view command) {
  PermissionRule rule;
  rule.rule_id = std::move(id);
  rule.allow_commands.emplace_back(command);
  return rule;
}

PermissionRule deny_rule(std::string id, std::string_view command) {
  PermissionRule rule;
  rule.rule_id = std::move(id);
  rule.deny_commands.emplace_back(command);
  return rule;
}

PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{"default", "", std::move(members)};
}

void add_rule(PluginPermissions& plugin, PermissionRule rule) {
  std::string id = rule.rule_id;
  plugin.rules.emplace(std::move(id), std::move(rule));
}

PluginPermissions plugin_permissions(const PluginEntry& entry) {
  PluginPermissions plugin;
  std::vector<std::string> members;
  for (std::string_view command : entry.default_commands) members.push_back(allow_rule_id(command));
  plugin.default_set = default_group(std::move(members));

  for (std::string_view command : entry.commands) {
    add_rule(plugin, allow_rule(allow_rule_id(command), command));
    add_rule(plugin, deny_rule("deny-" + rule_suffix(command), command));
  }
  if (entry.key == "dialog") {
    for (std::string_view alias : DIALOG_MESSAGE_ALIASES) {
      add_rule(plugin, allow_rule("allow-" + std::string(alias), "message"));
      add_rule(plugin, deny_rule("deny-" + std::string(alias), "message"));
    }
  }
  return plugin;
}

// "core:window" answers to "plugin:window|..."; other keys keep their own name.
std::string command_key(std::string_view plugin_key, std::string_view command) {
  constexpr std::string_view core_prefix = "core:";
  if (plugin_key.starts_with(core_prefix)) plugin_key.remove_prefix(core_prefix.size());
  return "plugin:" + std::string(plugin_key) + "|" + std::string(command);
}

CommandGrant local_grant() {
  CommandGrant grant;
  grant.context = halvane::LocalPages{};
  for (std::string_view pattern : GRANTED_WINDOW_PATTERNS)
    grant.window_patterns.emplace_back(pattern);
  return grant;
}

}  // namespace

halvane::PermissionCatalog build_permission_catalog() {
  PermissionCatalog catalogue;
  PluginPermissions core;
  core.default_set =
      default_group({std::begin(CORE_DEFAULT_MEMBERS), std::end(CORE_DEFAULT_MEMBERS)});
  catalogue.emplace("core", std::move(core));
  for (const PluginEntry& entry : plugin_entries())
    catalogue.emplace(entry.key, plugin_permissions(entry));
  return catalogue;
}

halvane::CommandAccessRules build_command_access_rules() {
  halvane::CommandAccessRules rules;
  rules.catalogue = build_permission_catalog();

  // Each granted default set contributes the commands its members allow; nothing else does.
  for (const PluginEntry& entry : plugin_entries()) {
    if (!entry.granted) continue;
    const PluginPermissions& plugin = rules.catalogue.at(std::string(entry.key));
    for (const std::string& member : plugin.default_set->members) {
      for (const std::string& command : plugin.rules.at(member).allow_commands)
        rules.allowed_commands[command_key(entry.key, command)] = {local_grant()};
    }
  }
  rules.covers_app_commands = false;
  return rules;
}

}  // namespace corvenda
