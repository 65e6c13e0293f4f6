#include "shell/mnemonic.h"

namespace halvane {

std::string escape_mnemonic(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

}  // namespace halvane
