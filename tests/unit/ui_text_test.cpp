/*
 * Checks the interface-text layer: detect_ui_language picks one of the supported languages from
 * the locale variables, read through a caller-supplied reader, ui_language fixes that choice once
 * for tr, and lookup_text picks a column of the text tables by key and code. The table tests read
 * every row of the four tables to check their unique keys, the texts listed here, French no-break
 * spaces and placeholders that match across languages.
 */
#include "lib/ui_text.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace corvenda {
namespace {

// The UTF-8 no-break space, whose two bytes are counted when looking at the character after it.
constexpr std::string_view NBSP = "\u00A0";

// The four tables in one list, so each table-wide check reaches every row.
std::vector<std::span<const UiText>> all_tables() {
  return {MENU_TEXTS, DIALOG_TEXTS, UPDATE_TEXTS, CLI_TEXTS};
}

std::vector<const UiText*> all_rows() {
  std::vector<const UiText*> rows;
  for (auto table : all_tables())
    for (const UiText& row : table) rows.push_back(&row);
  return rows;
}

// The four language columns of a row, keyed by their codes so failure messages can name the
// language.
std::map<std::string_view, std::string_view> texts_by_language(const UiText& row) {
  return {{"ru", row.ru}, {"en", row.en}, {"fr", row.fr}, {"de", row.de}};
}

// ---- Language detection ----

struct DetectCase {
  // A label printed with a failing case, since the environment maps alone are hard to tell apart.
  const char* what;
  std::map<std::string, std::string> env;
  std::string_view expected;
};

TEST(DetectUiLanguageTest, FollowsTheLocaleEnvironment) {
  // The first set variable among LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is non-empty and
  // valid UTF-8 decides alone. Its code is the first two bytes in lower case, used only when the
  // third byte does not continue a character, and an unknown code gives English.
  const DetectCase cases[] = {
      {"nothing set", {}, "en"},
      {"LANGUAGE list, first entry", {{"LANGUAGE", "ru:en"}}, "ru"},
      {"LANGUAGE decides alone even without a language of ours",
       {{"LANGUAGE", "pt_BR:ru"}, {"LANG", "ru_RU.UTF-8"}},
       "en"},
      {"empty LANGUAGE is passed over", {{"LANGUAGE", ""}, {"LC_ALL", "de_DE.UTF-8"}}, "de"},
      {"LC_ALL before LC_MESSAGES", {{"LC_ALL", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE"}}, "fr"},
      {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "ru_RU.UTF-8"}, {"LANG", "de_DE"}}, "ru"},
      {"LANG alone", {{"LANG", "de_AT.UTF-8"}}, "de"},
      {"C: one byte gives no code", {{"LANG", "C"}}, "en"},
      {"C.UTF-8: code c. is no language", {{"LANG", "C.UTF-8"}}, "en"},
      {"code is lower-cased", {{"LANG", "FR_fr"}}, "fr"},
      {"exactly two bytes", {{"LANG", "DE"}}, "de"},
      {"English locale", {{"LANGUAGE", "en_GB:fr"}}, "en"},
      {"unsupported language", {{"LANG", "pt_BR.UTF-8"}}, "en"},
      {"two-byte first character then text", {{"LANG", "\u00E9a"}}, "en"},
      {"one two-byte character only", {{"LANG", "\u00E9"}}, "en"},
      {"one three-byte character: third byte continues it", {{"LANG", "\u65E5"}}, "en"},
      {"multi-byte value still decides alone",
       {{"LC_MESSAGES", "\u65E5\u672C"}, {"LANG", "ru"}},
       "en"},
      {"third byte continues a character begun at the second", {{"LANG", "d\u00E9"}}, "en"},
      {"third byte starts a new character", {{"LANG", "de\u00E9"}}, "de"},
      {"invalid UTF-8 is passed over", {{"LANGUAGE", "ru\xff"}, {"LANG", "de_DE"}}, "de"},
      {"surrogate is invalid UTF-8", {{"LC_ALL", "ru\xed\xa0\x80"}, {"LANG", "fr"}}, "fr"},
      {"overlong form is invalid UTF-8", {{"LC_ALL", "ru\xc0\xaf"}, {"LANG", "fr"}}, "fr"},
      {"truncated sequence is invalid UTF-8", {{"LC_ALL", "ru\xe6\x97"}, {"LANG", "fr"}}, "fr"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // The reader records each name it is asked for and returns nullptr for unset variables, as
    // getenv does.
    const auto reader = [&](const char* name) -> const char* {
      asked.emplace_back(name);
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    const std::string_view language = detect_ui_language(reader);
    EXPECT_EQ(language, c.expected) << c.what;
    // The result refers to an entry of UI_LANGUAGES, never to the environment's text.
    bool is_entry = false;
    // Pointer identity, not equal text: the returned view must point into UI_LANGUAGES, so it
    // stays valid after the reader's strings are gone.
    for (const auto& entry : UI_LANGUAGES) is_entry |= language.data() == entry.data();
    EXPECT_TRUE(is_entry) << c.what;
    // At most the four known variables may be read.
    EXPECT_LE(asked.size(), 4u) << c.what;
  }
}

TEST(DetectUiLanguageTest, AsksTheVariablesInOrderAndStopsAtTheDecidingOne) {
  std::vector<std::string> asked;
  const auto reader = [&](const char* name) -> const char* {
    asked.emplace_back(name);
    return std::string_view(name) == "LC_MESSAGES" ? "xx" : nullptr;
  };
  // LC_MESSAGES decides here even though "xx" is unsupported, so LANG must never be asked for.
  EXPECT_EQ(detect_ui_language(reader), "en");
  EXPECT_EQ(asked, (std::vector<std::string>{"LANGUAGE", "LC_ALL", "LC_MESSAGES"}));
}

TEST(UiLanguageTest, IsDecidedOnceAndUsedByTr) {
  const std::string_view first = ui_language();
  // The same data pointer on a second call shows that the language is decided once and kept, not
  // detected again.
  EXPECT_EQ(ui_language().data(), first.data());
  EXPECT_EQ(tr("exit"), lookup_text("exit", first));
  // tr falls back to the key itself when the tables have no such entry.
  EXPECT_EQ(tr("no.such.key"), "no.such.key");
}

// ---- Lookup ----

TEST(LookupTextTest, SelectsTheColumnByExactCode) {
  // Only an exact lower-case code among the four chooses its column; every other code in these
  // cases gets the English text.
  const struct {
    std::string_view code, expected;
  } cases[] = {
      {"ru", "Выход"},   {"en", "Exit"},    {"fr", "Quitter"}, {"de", "Beenden"}, {"RU", "Exit"},
      {"en_US", "Exit"}, {"de_DE", "Exit"}, {"", "Exit"},      {"r", "Exit"},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup_text("exit", c.code), c.expected) << c.code;
}

TEST(LookupTextTest, UnknownKeyComesBackUnchangedInEveryLanguage) {
  // Keys are matched exactly, so case changes, trailing spaces and key prefixes are all unknown.
  for (std::string_view key : {"no.such.key", "", "EXIT", "exit ", "updates.", "cli"}) {
    for (std::string_view code : {"ru", "en", "fr", "de", "xx", ""}) {
      const std::string_view text = lookup_text(key, code);
      EXPECT_EQ(text, key) << code;
      EXPECT_EQ(text.data(), key.data()) << "the caller's own key is returned, not a copy";
    }
  }
}

// ---- The tables ----

TEST(UiTextTablesTest, KeysAreUniqueAndNoTextIsEmpty) {
  // The row count is fixed, so adding or removing a row means changing this number on purpose.
  const auto rows = all_rows();
  EXPECT_EQ(rows.size(), 123u);
  std::set<std::string_view> keys;
  for (const UiText* row : rows) {
    EXPECT_TRUE(keys.insert(row->key).second) << "duplicate key " << row->key;
    EXPECT_FALSE(row->key.empty());
    for (const auto& [language, text] : texts_by_language(*row))
      EXPECT_FALSE(text.empty()) << row->key << " " << language;
  }
}

TEST(UiTextTablesTest, ReadKeysSitInTheirTables) {
  const struct {
    std::span<const UiText> table;
    std::vector<std::string_view> keys;
  } expected[] = {
      {MENU_TEXTS, {"about.comments", "exit", "tray.open"}},
      {DIALOG_TEXTS,
       {"quit.title", "quit.text", "quit.yes", "quit.no", "download.saved", "unread.one",
        "unread.many"}},
      {UPDATE_TEXTS,
       {"updates", "updates.title", "updates.none", "updates.failed", "updates.checking",
        "updates.downloading", "updates.readyNow", "updates.relaunchNow", "updates.later",
        "updates.afterCall", "updates.installFailed", "updates.aptUpgrade", "updates.aptAdd",
        "updates.copyCommand", "updates.copied"}},
      {CLI_TEXTS, {"cli.usage", "cli.opens", "cli.options", "cli.help", "cli.version"}},
  };
  // The lookup is per table, so a key moved into a different table fails even though it is still
  // found overall.
  for (const auto& group : expected) {
    for (std::string_view key : group.keys) {
      bool found = false;
      for (const UiText& row : group.table) found |= row.key == key;
      EXPECT_TRUE(found) << key;
    }
  }
}

// Exact texts for each of these keys and languages, including typographic apostrophes, ellipses
// and the no-break spaces that a lookup must keep.
TEST(UiTextTablesTest, ReadTextsAreExact) {
  const struct {
    std::string_view key, code, text;
  } cases[] = {
      {"tray.open", "de", "{name} öffnen"},
      {"about.comments", "fr", "Messagerie d’entreprise."},
      {"quit.title", "en", "You’re in a call. Quit?"},
      {"quit.title", "fr", "Vous êtes en appel. Quitter\u00A0?"},
      {"unread.one", "ru", "{name} — {count} непрочитанное"},
      {"unread.many", "fr", "{name} — {count} non lus"},
      {"download.saved", "fr", "Téléchargé\u00A0: {file}"},
      {"updates", "en", "Check for Updates…"},
      {"updates", "de", "Nach Updates suchen …"},
      {"updates.checking", "de", "Es wird bereits nach Updates gesucht …"},
      {"updates.downloading", "de", "Update wird geladen …"},
      {"updates.failed", "en", "Couldn’t check for updates. Check your internet connection."},
      {"updates.readyNow", "fr",
       "La version {version} est téléchargée. Redémarrer Corvenda pour l’installer\u00A0?"},
      {"updates.aptAdd", "en",
       "Version {version} is available. To have Corvenda update with your system, add its "
       "repository — run in Terminal:\n\n{command}"},
      {"updates.aptAdd", "de",
       "Version {version} ist verfügbar. Damit Corvenda mit dem System aktualisiert wird, fügen "
       "Sie sein Repository hinzu – führen Sie im Terminal aus:\n\n{command}"},
      {"updates.aptUpgrade", "ru",
       "Доступна версия {version}. Она придёт вместе с обновлениями системы. Чтобы обновить "
       "Corvenda сейчас, выполните в Терминале:\n\n{command}"},
      {"cli.usage", "fr", "Utilisation\u00A0: {program} [option]"},
      {"cli.opens", "en",
       "With no option, opens {name}, or brings its window to the front if it is already open."},
      {"cli.options", "de", "Optionen:"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lookup_text(c.key, c.code), c.text) << c.key << " " << c.code;
}

// An ASCII space before ':' or '?' is refused in every language, and a no-break space may appear
// only in French and directly before one of them. found must equal the listed keys, so a needed
// no-break space that goes missing fails as well.
TEST(UiTextTablesTest, NoBreakSpacesOnlyWhereFrenchTypographyWantsThem) {
  const std::set<std::string_view> nbsp_keys = {
      "updates.aptUpgrade", "updates.aptAdd", "updates.readyNow", "download.saved",
      "quit.title",         "cli.usage",      "cli.options"};
  std::set<std::string_view> found;
  for (const UiText* row : all_rows()) {
    for (const auto& [language, text] : texts_by_language(*row)) {
      const std::string where = std::string(row->key) + " " + std::string(language);
      EXPECT_EQ(text.find(" :"), std::string_view::npos) << where;
      EXPECT_EQ(text.find(" ?"), std::string_view::npos) << where;
      // The search resumes one byte after each match, which is enough because the two-byte
      // sequence cannot start on its own second byte.
      for (auto pos = text.find(NBSP); pos != std::string_view::npos;
           pos = text.find(NBSP, pos + 1)) {
        EXPECT_EQ(language, "fr") << where;
        // A no-break space at the very end has nothing after it, so '\0' stands in and the check
        // fails.
        const char next = pos + NBSP.size() < text.size() ? text[pos + NBSP.size()] : '\0';
        EXPECT_TRUE(next == ':' || next == '?') << where;
        found.insert(row->key);
      }
    }
  }
  EXPECT_EQ(found, nbsp_keys);
}

// Callers fill placeholders by plain replacement; a translation that lost or renamed one would
// show a raw "{...}" or drop the value.
TEST(UiTextTablesTest, EveryLanguageHoldsTheSamePlaceholders) {
  // Every placeholder the callers may fill; the English text of each row may use only these.
  const std::set<std::string> known = {"{name}",    "{program}", "{count}", "{file}", "{current}",
                                       "{version}", "{command}", "{host}",  "{path}"};
  // Takes each span from a '{' to the next '}', or to the end of the text when none follows. A
  // multiset keeps repeats, so one language that used a placeholder fewer times than English also
  // fails.
  const auto placeholders = [](std::string_view text) {
    std::multiset<std::string> out;
    for (auto open = text.find('{'); open != std::string_view::npos;
         open = text.find('{', open + 1)) {
      const auto close = text.find('}', open);
      out.insert(std::string(text.substr(open, close == text.npos ? text.npos : close - open + 1)));
    }
    return out;
  };
  for (const UiText* row : all_rows()) {
    // English is the reference: first its placeholders are checked against the known set, then
    // every language, English included, must hold the same multiset.
    const auto english = placeholders(row->en);
    for (const auto& p : english) EXPECT_TRUE(known.count(p)) << row->key << " " << p;
    for (const auto& [language, text] : texts_by_language(*row))
      EXPECT_EQ(placeholders(text), english) << row->key << " " << language;
  }
}

}  // namespace
}  // namespace corvenda
