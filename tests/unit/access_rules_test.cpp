#include "shell/access_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "lib/capabilities.h"

namespace halvane {
namespace {

TEST(GlobPatternTest, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"tab-*", "tab-", true},
      {"tab-*", "tab-x", true},
      {"tab-*", "tab-1-2", true},
      {"tab-*", "Tab-1", false},
      {"tab-*", "tabs", false},
      {"tab-*", "tab", false},
      {"tab-*", "xtab-1", false},
      {"*", "", true},
      {"*", "anything", true},
      {"**", "", true},
      {"", "", true},
      {"", "a", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "acb", false},
      {"a*a", "a", false},
      {"a*a", "aa", true},
      {"*x*", "yxz", true},
      {"*x*", "yz", false},
      {"a*bc*bc", "abcbc", true},
      {"a*bc*bc", "abc", false},
      {"?", "x", false},
      {"[a]", "[a]", true},
      {"*ab*ab*", "xaby", false},
      {"*ab*ab*", "abab", true},
  };
  for (const Case& c : cases) {
    GlobPattern pattern(c.pattern);
    EXPECT_EQ(pattern.source(), c.pattern);
    EXPECT_EQ(pattern.matches(c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

// The fixed table, built once for all cases.
class GrantedTableTest : public ::testing::Test {
 protected:
  static const CommandAccessRules& rules() {
    static const CommandAccessRules table = corvenda::build_command_access_rules();
    return table;
  }
};

TEST_F(GrantedTableTest, CatalogueHasTheTwelveKeysAndTheirRules) {
  const PermissionCatalog& catalogue = rules().catalogue;
  std::vector<std::string> keys;
  for (const auto& [key, plugin] : catalogue) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image",
                                            "core:menu", "core:path", "core:resources", "core:tray",
                                            "core:webview", "core:window", "dialog", "updater"}));

  const std::set<std::string> dialog_aliases = {"allow-ask", "allow-confirm", "deny-ask",
                                                "deny-confirm"};
  std::size_t allows = 0, denies = 0;
  for (const auto& [key, plugin] : catalogue) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(plugin.default_set);
    EXPECT_EQ(plugin.default_set->group_id, "default");
    EXPECT_EQ(plugin.default_set->description, "");
    EXPECT_TRUE(plugin.rule_sets.empty());
    EXPECT_FALSE(plugin.scope_schema);

    bool deny_seen = false;
    for (const auto& [id, rule] : plugin.rules) {
      SCOPED_TRACE(id);
      EXPECT_EQ(rule.rule_id, id);
      EXPECT_FALSE(rule.description || rule.scope_allow || rule.scope_deny || rule.platforms ||
                   rule.rule_version);
      const bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-"));
      EXPECT_FALSE(allow && deny_seen) << "allow- rules come before deny- rules";
      deny_seen = deny_seen || !allow;
      (allow ? allows : denies)++;

      const auto& named = allow ? rule.allow_commands : rule.deny_commands;
      const auto& other = allow ? rule.deny_commands : rule.allow_commands;
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      std::string expected_id = (allow ? "allow-" : "deny-") + named[0];
      std::replace(expected_id.begin(), expected_id.end(), '_', '-');
      if (key == "dialog" && dialog_aliases.contains(id))
        EXPECT_EQ(named[0], "message");
      else
        EXPECT_EQ(id, expected_id);
    }
    // Every member of a default set names an allow- rule of the same key (core: other keys).
    for (const std::string& member : plugin.default_set->members) {
      if (key == "core")
        EXPECT_TRUE(catalogue.contains(member.substr(0, member.size() - 8)) &&
                    member.ends_with(":default"))
            << member;
      else
        EXPECT_TRUE(member.starts_with("allow-") && plugin.rules.contains(member)) << member;
    }
  }
  EXPECT_EQ(allows, 174u);
  EXPECT_EQ(denies, 174u);
  EXPECT_TRUE(catalogue.at("core").rules.empty());
  EXPECT_EQ(catalogue.at("dialog").rules.size(), 10u);
  EXPECT_EQ(catalogue.at("core:window").rules.size(), 158u);
  EXPECT_TRUE(catalogue.at("core:app").rules.contains("deny-halvane-version"));
}

TEST_F(GrantedTableTest, DefaultSetsKeepTheirMemberOrder) {
  const PermissionCatalog& catalogue = rules().catalogue;
  using Members = std::vector<std::string>;
  EXPECT_EQ(catalogue.at("core").default_set->members,
            (Members{"core:path:default", "core:event:default", "core:window:default",
                     "core:webview:default", "core:app:default", "core:image:default",
                     "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(catalogue.at("core:app").default_set->members,
            (Members{"allow-version", "allow-name", "allow-halvane-version", "allow-identifier",
                     "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                     "allow-supports-multiple-windows"}));
  EXPECT_EQ(catalogue.at("dialog").default_set->members,
            (Members{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(
      catalogue.at("updater").default_set->members,
      (Members{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  const Members& window = catalogue.at("core:window").default_set->members;
  ASSERT_EQ(window.size(), 28u);
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(catalogue.at("core:menu").default_set->members.size(), 22u);
  EXPECT_EQ(catalogue.at("core:tray").default_set->members.size(), 12u);
}

TEST_F(GrantedTableTest, GrantsExactlyTheFiftyEightDefaultCommandsToLocalMainAndTabs) {
  const std::vector<std::string> expected = {"plugin:app|bundle_type",
                                             "plugin:app|halvane_version",
                                             "plugin:app|identifier",
                                             "plugin:app|name",
                                             "plugin:app|register_listener",
                                             "plugin:app|remove_listener",
                                             "plugin:app|supports_multiple_windows",
                                             "plugin:app|version",
                                             "plugin:event|emit",
                                             "plugin:event|emit_to",
                                             "plugin:event|listen",
                                             "plugin:event|unlisten",
                                             "plugin:image|from_bytes",
                                             "plugin:image|from_path",
                                             "plugin:image|new",
                                             "plugin:image|rgba",
                                             "plugin:image|size",
                                             "plugin:path|basename",
                                             "plugin:path|dirname",
                                             "plugin:path|extname",
                                             "plugin:path|is_absolute",
                                             "plugin:path|join",
                                             "plugin:path|normalize",
                                             "plugin:path|resolve",
                                             "plugin:path|resolve_directory",
                                             "plugin:resources|close",
                                             "plugin:webview|get_all_webviews",
                                             "plugin:webview|internal_toggle_devtools",
                                             "plugin:webview|webview_position",
                                             "plugin:webview|webview_size",
                                             "plugin:window|activity_name",
                                             "plugin:window|available_monitors",
                                             "plugin:window|current_monitor",
                                             "plugin:window|cursor_position",
                                             "plugin:window|get_all_windows",
                                             "plugin:window|inner_position",
                                             "plugin:window|inner_size",
                                             "plugin:window|internal_toggle_maximize",
                                             "plugin:window|is_always_on_top",
                                             "plugin:window|is_closable",
                                             "plugin:window|is_decorated",
                                             "plugin:window|is_enabled",
                                             "plugin:window|is_focused",
                                             "plugin:window|is_fullscreen",
                                             "plugin:window|is_maximizable",
                                             "plugin:window|is_maximized",
                                             "plugin:window|is_minimizable",
                                             "plugin:window|is_minimized",
                                             "plugin:window|is_resizable",
                                             "plugin:window|is_visible",
                                             "plugin:window|monitor_from_point",
                                             "plugin:window|outer_position",
                                             "plugin:window|outer_size",
                                             "plugin:window|primary_monitor",
                                             "plugin:window|scale_factor",
                                             "plugin:window|scene_identifier",
                                             "plugin:window|theme",
                                             "plugin:window|title"};
  ASSERT_EQ(expected.size(), 58u);

  std::vector<std::string> keys;
  for (const auto& [key, grants] : rules().allowed_commands) {
    keys.push_back(key);
    ASSERT_EQ(grants.size(), 1u) << key;
    const CommandGrant& grant = grants.front();
    EXPECT_TRUE(std::holds_alternative<LocalPages>(grant.context)) << key;
    ASSERT_EQ(grant.window_patterns.size(), 2u) << key;
    EXPECT_EQ(grant.window_patterns[0].source(), "main");
    EXPECT_EQ(grant.window_patterns[1].source(), "tab-*");
    EXPECT_TRUE(grant.webview_patterns.empty());
    EXPECT_FALSE(grant.scope_id);
  }
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(rules().denied_commands.empty());
  EXPECT_TRUE(rules().command_scopes.empty());
  EXPECT_TRUE(rules().global_scopes.empty());
  EXPECT_FALSE(rules().covers_app_commands);
}

CallingPage local_page(std::string_view label) { return CallingPage{true, {}, label, label}; }

const CallingPage LOCAL_MAIN = local_page("main");
const CallingPage REMOTE_MAIN{false, "https://elsewhere.example/login", "main", "main"};
const CallingPage ENTITY_WINDOW = local_page("window-channel-42");
const CallingPage POPUP = local_page("view-1");

struct AdmissionCase {
  const char* name;
  CallingPage page;
  AccessOutcome outcome;
};

void expect_decision(const CommandAccessRules& rules, const AdmissionCase& c) {
  SCOPED_TRACE(std::string(c.name) + " from " + std::string(c.page.window_label));
  AccessDecision decision = admit_command(rules, c.name, c.page);
  EXPECT_EQ(decision.outcome, c.outcome);
  if (c.outcome == AccessOutcome::refused) {
    EXPECT_EQ(decision.refusal, "Command " + std::string(c.name) + " not allowed by ACL");
    EXPECT_TRUE(decision.grants.empty());
  } else if (c.outcome == AccessOutcome::admitted) {
    EXPECT_EQ(decision.grants.size(), 1u);
  }
}

TEST_F(GrantedTableTest, AdmitsByNameOriginAndWindowLabel) {
  using enum AccessOutcome;
  const AdmissionCase cases[] = {
      {"plugin:window|title", LOCAL_MAIN, admitted},
      {"plugin:window|set_title", LOCAL_MAIN, refused},
      {"plugin:window|close", LOCAL_MAIN, refused},
      {"plugin:window|hide", LOCAL_MAIN, refused},
      {"plugin:window|minimize", LOCAL_MAIN, refused},
      {"plugin:window|internal_toggle_maximize", LOCAL_MAIN, admitted},
      {"plugin:webview|internal_toggle_devtools", LOCAL_MAIN, admitted},
      {"plugin:app|halvane_version", LOCAL_MAIN, admitted},
      {"plugin:resources|close", LOCAL_MAIN, admitted},
      // Window labels: "main" exactly, or anything beginning with "tab-".
      {"plugin:window|title", local_page("tab-"), admitted},
      {"plugin:window|title", local_page("tab-x"), admitted},
      {"plugin:window|title", local_page("Main"), refused},
      {"plugin:window|title", local_page("main2"), refused},
      {"plugin:window|title", local_page("Tab-1"), refused},
      {"plugin:window|title", local_page("tabs"), refused},
      {"plugin:window|title", ENTITY_WINDOW, refused},
      {"plugin:window|title", POPUP, refused},
      // A page of another origin gets nothing, even in "main".
      {"plugin:window|title", REMOTE_MAIN, refused},
      {"plugin:app|version", REMOTE_MAIN, refused},
      // Names that are no key.
      {"plugin:core:window|title", LOCAL_MAIN, refused},
      {"plugin:nothing|title", LOCAL_MAIN, refused},
      {"plugin:window|nothing", LOCAL_MAIN, refused},
      {"plugin:window|Title", LOCAL_MAIN, refused},
      {"plugin:window|title ", LOCAL_MAIN, refused},
      {"plugin:", LOCAL_MAIN, refused},
      // alert and confirm of the message-dialog bridge.
      {"plugin:dialog|message", LOCAL_MAIN, refused},
      {"plugin:dialog|confirm", LOCAL_MAIN, refused},
      // The program's own commands are the dispatcher's business, from any page.
      {"ping", LOCAL_MAIN, to_program},
      {"ping", REMOTE_MAIN, to_program},
      {"ping", ENTITY_WINDOW, to_program},
      {"notify_show", POPUP, to_program},
      {"", LOCAL_MAIN, to_program},
      {"Plugin:window|title", LOCAL_MAIN, to_program},
  };
  for (const AdmissionCase& c : cases) expect_decision(rules(), c);
}

TEST_F(GrantedTableTest, RefusesEveryUngrantedPluginCommandFromEveryWindow) {
  const char* ungranted_keys[] = {"core:menu", "core:tray", "dialog", "updater"};
  const CallingPage pages[] = {LOCAL_MAIN, local_page("tab-1"), ENTITY_WINDOW, POPUP};
  for (const char* key : ungranted_keys) {
    std::string plugin = std::string(key).starts_with("core:") ? std::string(key).substr(5) : key;
    for (const auto& [id, rule] : rules().catalogue.at(key).rules)
      for (const std::string& command : rule.allow_commands)
        for (const CallingPage& page : pages)
          expect_decision(rules(), {("plugin:" + plugin + "|" + command).c_str(), page,
                                    AccessOutcome::refused});
  }
  for (const char* name : {"plugin:app|exit", "plugin:app|app_hide", "plugin:app|app_show"})
    for (const CallingPage& page : pages)
      expect_decision(rules(), {name, page, AccessOutcome::refused});
}

// The admission's other paths, which the granted table never takes.
TEST(AdmitCommandTest, HonoursDenyEntriesWebviewPatternsAndRemoteGrants) {
  CommandAccessRules rules;
  CommandGrant by_webview{LocalPages{}, {}, {GlobPattern("inner-*")}, std::nullopt};
  CommandGrant remote{RemotePages{GlobPattern("https://partner.example/*")},
                      {GlobPattern("main")},
                      {},
                      std::nullopt};
  CommandGrant local_main{LocalPages{}, {GlobPattern("main")}, {}, std::nullopt};
  rules.allowed_commands["plugin:x|by_webview"] = {by_webview};
  rules.allowed_commands["plugin:x|remote"] = {remote};
  rules.allowed_commands["plugin:x|both"] = {local_main, remote};
  rules.allowed_commands["plugin:x|denied"] = {local_main};
  rules.denied_commands["plugin:x|denied"] = {CommandGrant{LocalPages{}, {}, {}, std::nullopt}};

  const CallingPage inner{true, {}, "inner-1", "outer"};
  const CallingPage partner{false, "https://partner.example/app", "main", "main"};
  const CallingPage stranger{false, "https://other.example/app", "main", "main"};
  // A local page never takes a remote grant, whatever its URL.
  const CallingPage local_at_partner{true, "https://partner.example/app", "main", "main"};
  using enum AccessOutcome;
  const AdmissionCase cases[] = {
      {"plugin:x|by_webview", inner, admitted},
      {"plugin:x|by_webview", local_page("inner-1"), admitted},
      {"plugin:x|by_webview", local_page("outer"), refused},
      {"plugin:x|remote", partner, admitted},
      {"plugin:x|remote", stranger, refused},
      {"plugin:x|remote", LOCAL_MAIN, refused},
      {"plugin:x|remote", local_at_partner, refused},
      {"plugin:x|both", LOCAL_MAIN, admitted},
      {"plugin:x|both", partner, admitted},
      // Deny wins over allow, whatever the window.
      {"plugin:x|denied", LOCAL_MAIN, refused},
  };
  for (const AdmissionCase& c : cases) expect_decision(rules, c);

  // A table that covers the program's commands looks every name up.
  rules.covers_app_commands = true;
  expect_decision(rules, {"ping", LOCAL_MAIN, refused});
  rules.allowed_commands["ping"] = {local_main};
  expect_decision(rules, {"ping", LOCAL_MAIN, admitted});
}

}  // namespace
}  // namespace halvane
