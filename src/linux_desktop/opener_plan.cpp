#include "linux_desktop/opener_plan.h"

#include <cstdlib>

#include "linux_desktop/child_environment.h"
#include "shell/utf8.h"

namespace corvenda {
namespace {

// The length of the Unicode white-space character at the start of text, or 0. BROWSER is
// split at runs of any of them, as a user may have pasted a no-break space.
std::size_t white_space_at(std::string_view text) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (text.empty()) return 0;
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (text.size() >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (text.size() < 3 || (c & 0xF0) != 0xE0 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80)
    return 0;
  unsigned cp = ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
  bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
               cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? 3 : 0;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  while (!text.empty()) {
    if (std::size_t n = white_space_at(text)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      text.remove_prefix(n);
    } else {
      word += text.front();
      text.remove_prefix(1);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// One BROWSER entry as a command: the first word is the program, "%s" in the other words
// stands for the URL, and without any "%s" the URL comes last.
std::optional<OpenerCandidate::Command> browser_command(std::string_view entry,
                                                        const std::string& url) {
  std::vector<std::string> words = split_words(entry);
  if (words.empty()) return std::nullopt;
  OpenerCandidate::Command command{words.front(), {words.begin() + 1, words.end()}};
  bool placeholder = false;
  for (const std::string& arg : command.args)
    placeholder = placeholder || arg.find("%s") != std::string::npos;
  if (placeholder) {
    for (std::string& arg : command.args) replace_all(arg, "%s", url);
  } else {
    command.args.push_back(url);
  }
  return command;
}

}  // namespace

std::vector<OpenerCandidate> opener_candidates(bool in_appimage,
                                               const std::optional<std::string>& browser,
                                               const std::string& url) {
  std::vector<OpenerCandidate> candidates;
  // Inside an AppImage GIO would start the handler with the AppImage's environment.
  if (!in_appimage) candidates.push_back({OpenerCandidate::Gio{}});
  candidates.push_back({OpenerCandidate::Command{"xdg-open", {url}}});
  candidates.push_back({OpenerCandidate::Command{"gio", {"open", url}}});

  std::string_view rest = browser ? std::string_view(*browser) : std::string_view();
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (auto command = browser_command(entry, url)) candidates.push_back({std::move(*command)});
  }
  return candidates;
}

bool appimage_present() { return std::getenv("APPIMAGE") != nullptr; }

std::optional<std::string> browser_setting() {
  const char* value = std::getenv("BROWSER");
  if (!value || !halvane::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> open_result_line(std::string_view scheme,
                                            const std::optional<std::string>& opener) {
  if (!opener)
    return "open: a " + std::string(scheme) +
           " link opened by nothing (GIO, xdg-open, gio open, $BROWSER)";
  if (*opener == "GIO") return std::nullopt;
  return "open: a " + std::string(scheme) + " link opened by " + *opener;
}

}  // namespace corvenda
