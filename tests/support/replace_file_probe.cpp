// replace_file_probe PATH SIZE BYTE: replaces PATH by SIZE copies of BYTE as an update does,
// after removing what earlier replacements left (as the program does at start): a new file
// beside PATH, written in pieces, then renamed over it. Prints the error and exits 1 when it
// fails. The unit tests run it under strace to kill it at chosen system calls, and inside small
// or read-only mounts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/replace_file.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: replace_file_probe PATH SIZE BYTE\n", stderr);
    return 2;
  }
  halvane::remove_stale_replacements(argv[1]);
  auto file = halvane::ReplacementFile::create_beside(argv[1]);
  halvane::Status status = file ? halvane::Status::success() : halvane::Error{file.error()};
  const std::string piece(1 << 20, argv[3][0]);
  for (std::size_t left = std::strtoull(argv[2], nullptr, 10); status && left > 0;) {
    const std::size_t n = left < piece.size() ? left : piece.size();
    status = file.value().append(std::string_view(piece).substr(0, n));
    left -= n;
  }
  if (status) status = file.value().replace(argv[1]);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return 0;
}
