// Fuzz target for the update parsers: the minisign signature and public-key files, the
// trusted comment's version field and the release manifest (not part of CI; see run.sh). The
// first byte chooses the parser. Checks: no crash or undefined behaviour; a signature that
// parses is verified against a fixed key without harm, from memory and from a file alike; an
// offered update keeps to what the manifest said of this program's target, whatever it says
// of others.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "shell/minisign.h"
#include "shell/update_manifest.h"
#include "shell/updater.h"

namespace {

// The test key of tests/data/update-key.
constexpr std::string_view TEST_KEY = "RWRoh98OWGHFYIk+6vnui04J0IERQBWdTmShzii4s0LVzlf2a7ng1ycu";

void fuzz_signature(std::string_view text) {
  static const halvane::MinisignPublicKey key =
      halvane::parse_minisign_public_key(TEST_KEY).value();
  auto sig = halvane::parse_minisign_signature(text);
  if (!sig) return;
  if (sig.value().trusted_comment.size() > halvane::MINISIGN_MAX_COMMENT) std::abort();
  static const int message_fd = [] {
    int fd = memfd_create("package", 0);
    if (fd < 0 || write(fd, "pkg", 3) != 3) std::abort();
    return fd;
  }();
  const std::uint8_t message[] = {'p', 'k', 'g'};
  const halvane::Status in_memory = halvane::verify_minisign(key, sig.value(), message, "1.0.51");
  const halvane::Status in_file =
      halvane::verify_minisign_file(key, sig.value(), message_fd, "1.0.51");
  if (in_memory.ok() != in_file.ok() || in_memory.error() != in_file.error()) std::abort();
  (void)halvane::trusted_comment_version(sig.value().trusted_comment);
}

void fuzz_manifest(std::string_view text) {
  const halvane::Version current = *halvane::parse_version("1.0.50");
  auto update = halvane::update_from_manifest(text, current, "linux-x86_64");
  if (!update || !update.value()) return;
  // Only a newer semantic version is ever offered, with an https package URL.
  auto offered = halvane::parse_version(update.value()->version);
  if (!offered || !(*offered > current) || !update.value()->download_url.starts_with("https://"))
    std::abort();
  // Another platform's entry, however broken, changes nothing of this one's.
  nlohmann::json doc = nlohmann::json::parse(text);
  doc["platforms"]["linux-aarch64"] = {{"url", "http://x"}, {"signature", "@"}};
  auto again = halvane::update_from_manifest(doc.dump(), current, "linux-x86_64");
  if (!again || !again.value() || again.value()->download_url != update.value()->download_url ||
      again.value()->signature != update.value()->signature)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      fuzz_signature(text);
      break;
    case 1:
      (void)halvane::parse_minisign_public_key(text);
      break;
    case 2:
      (void)halvane::trusted_comment_version(text);
      break;
    default:
      fuzz_manifest(text);
      break;
  }
  return 0;
}
