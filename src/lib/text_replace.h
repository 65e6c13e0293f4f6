// Placeholder filling for the translated texts ("{name}", "{count}", ...).
#pragma once

#include <string>
#include <string_view>

namespace corvenda {

// Replaces every occurrence of `from` in `text` by `to`, scanning left to right; replaced text is
// not scanned again, so a value that itself holds a placeholder stays as it is. An empty `from`
// leaves the text unchanged.
inline std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

// A copy of `text` with every `byte` replaced by the two bytes of `pair` (as "%" by "%%", the
// escape of a literal percent sign in a desktop entry's command line).
inline std::string replace_byte_with_pair(std::string_view text, char byte, std::string_view pair) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == byte)
      out += pair;
    else
      out += c;
  }
  return out;
}

}  // namespace corvenda
