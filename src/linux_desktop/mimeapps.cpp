#include "linux_desktop/mimeapps.h"

#include <vector>

namespace corvenda {
namespace {

// The code point of a UTF-8 sequence at the start or end of text and its length, or a length
// of 0 when the bytes there are not a whole sequence.
struct CodePoint {
  unsigned value = 0;
  std::size_t length = 0;
};

CodePoint decode_at(std::string_view text, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char c = b(at);
  std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  if (c >= 0x80 && (c & 0xC0) == 0x80) return {};
  if (at + length > text.size()) return {};
  unsigned value = length == 1 ? c : length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return {};
    value = (value << 6) | (b(at + i) & 0x3Fu);
  }
  return {value, length};
}

bool is_white_space(unsigned cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    CodePoint cp = decode_at(text, 0);
    if (!cp.length || !is_white_space(cp.value)) break;
    text.remove_prefix(cp.length);
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    // The last sequence starts at the last byte that is not a continuation byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    CodePoint cp = decode_at(text, start);
    if (!cp.length || start + cp.length != text.size() || !is_white_space(cp.value)) break;
    text.remove_suffix(cp.length);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// Lines split at line feeds; a carriage return before the line feed belongs to the ending. A
// last line without a line feed counts; no empty line follows a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

// For a trimmed line "x-scheme-handler/corvenda = value": the text after "=", or absent
// when the line is no key line of the scheme (another key, a longer key, no "=").
std::optional<std::string_view> scheme_key_value(std::string_view trimmed) {
  if (!trimmed.starts_with(SCHEME_HANDLER_KEY)) return std::nullopt;
  std::string_view rest = trim_start(trimmed.substr(SCHEME_HANDLER_KEY.size()));
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  return rest.substr(1);
}

}  // namespace

std::optional<std::string> scheme_handler_in_mimeapps(std::string_view text) {
  bool in_section = false;
  for (std::string_view line : split_lines(text)) {
    std::string_view t = trim(line);
    if (t.empty()) continue;
    if (t.front() == '[') {
      in_section = t == DEFAULT_APPLICATIONS_SECTION;
      continue;
    }
    if (!in_section) continue;
    std::optional<std::string_view> value = scheme_key_value(t);
    if (!value) continue;
    while (true) {
      std::size_t semicolon = value->find(';');
      std::string_view item = trim(value->substr(0, semicolon));
      if (!item.empty()) return std::string(item);
      if (semicolon == std::string_view::npos) return std::nullopt;
      value->remove_prefix(semicolon + 1);
    }
  }
  return std::nullopt;
}

std::string rewrite_mimeapps(std::string_view text, std::string_view desired) {
  const std::string key_line = std::string(SCHEME_HANDLER_KEY) + "=" + std::string(desired);
  std::vector<std::string_view> out;
  bool in_section = false, inserted = false;
  for (std::string_view line : split_lines(text)) {
    std::string_view t = trim(line);
    if (!t.empty() && t.front() == '[') {
      in_section = t == DEFAULT_APPLICATIONS_SECTION;
      out.push_back(line);
      if (in_section && !inserted) {
        out.push_back(key_line);
        inserted = true;
      }
    } else if (in_section && scheme_key_value(t)) {
      // Every key line of the scheme in such a section goes: ours stands after the header.
    } else {
      out.push_back(line);
    }
  }
  if (!inserted) {
    if (!out.empty() && !trim(out.back()).empty()) out.push_back("");
    out.push_back(DEFAULT_APPLICATIONS_SECTION);
    out.push_back(key_line);
  }
  std::string result;
  for (std::string_view line : out) {
    result += line;
    result += '\n';
  }
  return result;
}

}  // namespace corvenda
