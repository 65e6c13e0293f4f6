#include "windows_linux_page/new_window_policy.h"

#include <algorithm>

#include "lib/text_replace.h"
#include "windows_linux_page/navigation_policy.h"

namespace corvenda {
namespace {

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// "9223372036854775807": the largest id an entity can have.
constexpr std::string_view MAX_ENTITY_ID = "9223372036854775807";

bool valid_entity_id(std::string_view id) {
  if (id.empty() || id.front() == '0') return false;
  if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // Without leading zeros a longer text is a larger number; equal lengths compare as text.
  return id.size() < MAX_ENTITY_ID.size() ||
         (id.size() == MAX_ENTITY_ID.size() && id <= MAX_ENTITY_ID);
}

}  // namespace

bool is_app_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) path = "/";
  return is_one_of(path, APP_PATHS) || (path.size() >= 3 && path.starts_with(APP_PATH_PREFIX));
}

std::optional<std::string> entity_window_label(const std::optional<std::string>& query) {
  const halvane::FormPairs pairs = halvane::parse_form_urlencoded(query.value_or(""));
  if (pairs.size() != 1) return std::nullopt;
  const auto& [kind, id] = pairs.front();
  if (!is_one_of(kind, APP_WINDOW_KINDS) || !valid_entity_id(id)) return std::nullopt;
  return std::string(APP_WINDOW_LABEL_PREFIX) + kind + "-" + id;
}

bool opener_trusted(const std::optional<std::string>& opener_uri, const Url& requested,
                    const Url& frontend) {
  if (!opener_uri) return false;
  auto opener = halvane::parse_url(*opener_uri);
  return opener && same_site(*opener, frontend) &&
         halvane::same_origin(halvane::url_origin(*opener), halvane::url_origin(requested));
}

NewWindowAction classify_new_window(const std::optional<std::string>& opener_uri,
                                    const Url& requested, const Url& frontend) {
  namespace act = new_window_action;
  const bool trusted = opener_trusted(opener_uri, requested, frontend);
  if (requested.scheme == "https" || requested.scheme == "http") {
    if (!trusted) return act::OpenOutside{};
    const std::string path = requested.pathname();
    if (path == "/call") return act::CallAppMode{};
    if (path == "/window") {
      if (auto label = entity_window_label(requested.query)) return act::AppWindow{*label};
      return act::Refuse{};
    }
    if (is_app_path(path)) {
      if (path == "/" && !requested.query) return act::ShowMain{};
      return act::ShowMain{requested};
    }
    return act::OpenOutside{};
  }
  if (requested.scheme == "blob" && trusted) return act::Popup{};
  if (is_one_of(requested.scheme, MAIL_AND_PHONE_SCHEMES)) return act::OpenOutside{};
  return act::Refuse{};
}

std::string popup_label(std::uint64_t number) {
  return std::string(POPUP_LABEL_PREFIX) + std::to_string(number);
}

bool is_chromium_desktop_id(std::string_view id) {
  constexpr std::string_view suffix = ".desktop";
  if (id.ends_with(suffix)) id.remove_suffix(suffix.size());
  std::string lower(id);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::any_of(
      CHROMIUM_DESKTOP_IDS.begin(), CHROMIUM_DESKTOP_IDS.end(), [&](std::string_view entry) {
        return lower == entry || (lower.size() > entry.size() && lower.starts_with(entry) &&
                                  lower[entry.size()] == '-');
      });
}

std::optional<std::vector<std::string>> app_mode_words(std::vector<std::string> browser_words,
                                                       std::string_view url) {
  std::erase_if(browser_words, [](const std::string& w) { return is_one_of(w, EXEC_FIELD_CODES); });
  if (browser_words.empty()) return std::nullopt;
  browser_words.push_back("--app=" + replace_byte_with_pair(std::string(url), '%', "%%"));
  return browser_words;
}

}  // namespace corvenda
