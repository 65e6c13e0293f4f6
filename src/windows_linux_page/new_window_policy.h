// What a page's new-window request becomes, decided before anything happens: a call in a
// browser's app mode, a pop-up, an entity window, the main window brought forward, the desktop,
// or nothing. Also the text work of the call launch's command line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/url.h"

namespace corvenda {

using halvane::Url;

inline constexpr std::array<std::string_view, 4> APP_WINDOW_KINDS = {"c", "sheet", "board",
                                                                     "canvas"};
inline constexpr std::array<std::string_view, 6> APP_PATHS = {
    "/", "/call", "/window", "/auth/verify", "/oauth/authorize", "/landing"};
inline constexpr std::string_view APP_PATH_PREFIX = "/f/";

inline constexpr std::array<std::string_view, 12> CHROMIUM_DESKTOP_IDS = {
    "google-chrome",  "com.google.chrome",   "chromium",       "org.chromium.chromium",
    "microsoft-edge", "com.microsoft.edge",  "brave-browser",  "com.brave.browser",
    "vivaldi",        "com.vivaldi.vivaldi", "yandex-browser", "ru.yandex.browser"};
inline constexpr std::array<std::string_view, 10> EXEC_FIELD_CODES = {
    "%u", "%U", "%f", "%F", "%i", "%c", "%k", "@@u", "@@U", "@@"};

inline constexpr std::string_view APP_WINDOW_LABEL_PREFIX = "window-";
inline constexpr std::string_view POPUP_LABEL_PREFIX = "view-";

struct LogicalSize {
  int width;
  int height;
};
inline constexpr LogicalSize APP_WINDOW_SIZE = {1100, 800};       // every entity window
inline constexpr LogicalSize CHILD_WINDOW_MIN_SIZE = {400, 480};  // entity windows and pop-ups

// Child windows open at a time; beyond that a runaway page gets nothing more opened.
inline constexpr std::size_t MAX_CHILD_WINDOWS = 32;

namespace new_window_action {
struct CallAppMode {};
struct Popup {};
struct AppWindow {
  std::string label;
};
struct ShowMain {
  std::optional<Url> url;
};
struct OpenOutside {};
struct Refuse {};
}  // namespace new_window_action

using NewWindowAction = std::variant<new_window_action::CallAppMode, new_window_action::Popup,
                                     new_window_action::AppWindow, new_window_action::ShowMain,
                                     new_window_action::OpenOutside, new_window_action::Refuse>;

// An application path: "/", "/call", "/window", "/auth/verify", "/oauth/authorize",
// "/landing" or under "/f/", trailing slashes ignored; exact and case-sensitive.
bool is_app_path(std::string_view path);

// `APP_WINDOW_LABEL`: the label of the entity window that a "/window" query names
// ("board=17" -> "window-board-17"); none unless the query is exactly one pair of a known kind and
// an id of ASCII digits without a leading zero that fits a signed 64-bit integer.
std::optional<std::string> entity_window_label(const std::optional<std::string>& query);

// Whether the opener may open application windows: the document of the frame that asked
// (`opener_uri`, none when the engine did not say) is of the application's site and of the
// requested URL's origin.
bool opener_trusted(const std::optional<std::string>& opener_uri, const Url& requested,
                    const Url& frontend);

// The classification of one request from a frame showing `opener_uri`.
NewWindowAction classify_new_window(const std::optional<std::string>& opener_uri,
                                    const Url& requested, const Url& frontend);

// `POPUP_LABEL`: "view-" and the pop-up's number.
std::string popup_label(std::uint64_t number);

// Whether a desktop id names a Chromium-family browser: ".desktop" dropped, ASCII lower case,
// equal to an entry or an entry followed by "-" ("google-chrome-beta").
bool is_chromium_desktop_id(std::string_view id);

// The words of an app-mode launch: the browser's words without its field codes, then
// "--app=" and the URL with every "%" doubled (the desktop-entry escape). None when no word
// of the browser is left.
std::optional<std::vector<std::string>> app_mode_words(std::vector<std::string> browser_words,
                                                       std::string_view url);

}  // namespace corvenda
