// The bridge's random secrets. Apart from the call reading, which the fuzz target builds
// with a clang that cannot build the panic path (no std::source_location).
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "shell/bridge_message.h"
#include "shell/panic.h"

namespace halvane {

std::string new_bridge_key() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      panic(std::string("getrandom failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  return key;
}

}  // namespace halvane
