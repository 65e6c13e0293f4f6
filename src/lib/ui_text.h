// The texts the shell shows a user, in Russian, English, French and German, and the choice of
// the language, made once per process from the locale environment.
#pragma once

#include <array>
#include <functional>
#include <string_view>

namespace corvenda {

// One row of a table. Texts may hold placeholders ("{name}", "{count}", ...) that each caller
// replaces itself; none is empty.
struct UiText {
  std::string_view key, ru, en, fr, de;
};

extern const std::array<UiText, 51> MENU_TEXTS;
extern const std::array<UiText, 35> DIALOG_TEXTS;
extern const std::array<UiText, 32> UPDATE_TEXTS;
extern const std::array<UiText, 5> CLI_TEXTS;

// "en" is the fallback.
inline constexpr std::array<std::string_view, 4> UI_LANGUAGES = {"ru", "en", "fr", "de"};

// Returns the value of an environment variable, or nullptr when it is unset.
using EnvReader = std::function<const char*(const char*)>;

// The language the locale environment asks for: the first of LANGUAGE, LC_ALL, LC_MESSAGES and
// LANG that is set, valid UTF-8 and not empty decides alone. Returns an entry of UI_LANGUAGES.
std::string_view detect_ui_language();
std::string_view detect_ui_language(const EnvReader& read_env);

// The process's language, detected on first use and never changed afterwards. Any thread.
std::string_view ui_language();

// The text of `key` in the language `code` ("ru", "fr" or "de" exactly; anything else selects
// English), or `key` itself when no row has it. The result borrows from the tables or from `key`.
std::string_view lookup_text(std::string_view key, std::string_view code);

// lookup_text in the process's language.
std::string_view tr(std::string_view key);

}  // namespace corvenda
