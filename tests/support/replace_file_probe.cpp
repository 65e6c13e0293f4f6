// replace_file_probe PATH SIZE BYTE: replaces PATH by SIZE copies of BYTE through the
// component's atomic replacement; prints the error and exits 1 when it fails. The unit tests
// run it under strace to kill it at chosen system calls, and inside small or read-only mounts.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/replace_file.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: replace_file_probe PATH SIZE BYTE\n", stderr);
    return 2;
  }
  std::vector<std::uint8_t> bytes(std::strtoull(argv[2], nullptr, 10),
                                  static_cast<std::uint8_t>(argv[3][0]));
  halvane::Status status = halvane::replace_file_atomically(argv[1], bytes);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return 0;
}
