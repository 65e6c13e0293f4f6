#include "shell/minisign.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace halvane {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  });
}

// Splits at "\n", dropping one "\r" before it; the last line may lack its line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  init_sodium();
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // A length that is no multiple of four can only be the form without padding.
  const int variant = text.size() % 4 == 0 ? sodium_base64_VARIANT_ORIGINAL
                                           : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, variant) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string key_id_hex(const MinisignKeyId& id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  // minisign prints the id as a little-endian 64-bit number.
  for (std::size_t i = id.size(); i-- > 0;) {
    hex += digits[id[i] >> 4];
    hex += digits[id[i] & 15];
  }
  return hex;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  if (text.size() > MINISIGN_MAX_FILE) return Error{"the public key is too long"};
  auto lines = split_lines(text);
  std::string_view key_line;
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with(UNTRUSTED_PREFIX)) {
    key_line = lines[1];
  } else {
    return Error{"the public key is not a minisign public key"};
  }
  auto raw = decode_base64(key_line);
  if (!raw || raw->size() != 42) return Error{"the public key is not a minisign public key"};
  if (raw->compare(0, 2, "Ed") != 0) return Error{"the public key is not an Ed25519 key"};
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  if (text.size() > MINISIGN_MAX_FILE) return Error{"the signature file is too long"};
  auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX))
    return Error{"the signature is not a minisign signature file"};
  auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 74) return Error{"the signature line is malformed"};
  MinisignSignature sig;
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return Error{"the signature algorithm is not supported"};
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  if (!lines[2].starts_with(TRUSTED_PREFIX)) return Error{"the trusted comment is missing"};
  std::string_view comment = lines[2].substr(TRUSTED_PREFIX.size());
  if (comment.size() > MINISIGN_MAX_COMMENT) return Error{"the trusted comment is too long"};
  sig.trusted_comment = std::string(comment);
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return Error{"the global signature line is malformed"};
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::optional<std::string> trusted_comment_version(std::string_view comment) {
  constexpr std::string_view KEY = "version:";
  std::optional<std::string> found;
  std::size_t count = 0;
  std::size_t i = 0;
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (i < comment.size()) {
    while (i < comment.size() && blank(comment[i])) ++i;
    std::size_t start = i;
    while (i < comment.size() && !blank(comment[i])) ++i;
    std::string_view field = comment.substr(start, i - start);
    if (field.starts_with(KEY)) {
      ++count;
      found = std::string(field.substr(KEY.size()));
    }
  }
  if (count != 1) return std::nullopt;
  return found;
}

namespace {

Status check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (signature.key_id == key.key_id) return Status::success();
  return Error{"the signature was made with key " + key_id_hex(signature.key_id) +
               ", not with the update key " + key_id_hex(key.key_id)};
}

// The signature over the message: the message itself (legacy) or its hash (prehashed).
bool signature_matches(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> signed_bytes) {
  return crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(),
                                     signed_bytes.size(), key.key.data()) == 0;
}

// The checks that need no message: the global signature, then the version.
Status check_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::optional<std::string_view> required_version) {
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return Error{"the global signature does not match the trusted comment"};

  if (required_version) {
    auto stated = trusted_comment_version(signature.trusted_comment);
    if (!stated) return Error{"the trusted comment does not state one version"};
    if (*stated != *required_version)
      return Error{"the trusted comment states version " + *stated + ", not " +
                   std::string(*required_version)};
  }
  return Status::success();
}

// The checks after the one over the message.
Status check_comment(const MinisignPublicKey& key, const MinisignSignature& signature,
                     bool message_matches, std::optional<std::string_view> required_version) {
  if (!message_matches) return Error{"the signature does not match the package"};
  return check_trusted_comment(key, signature, required_version);
}

using Blake2bHash = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

// The BLAKE2b-512 hash of a file's content, read in pieces from its start.
Result<Blake2bHash> hash_file(int fd) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> piece(256 * 1024);
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(fd, piece.data(), piece.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{std::string("cannot read the signed file: ") + std::strerror(errno)};
    if (n == 0) break;
    crypto_generichash_update(&state, piece.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  Blake2bHash hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

// The legacy check over a whole file, mapped rather than copied: the mapped pages are the
// kernel's, dropped when done (and earlier under memory pressure), never the heap's.
Result<bool> legacy_signature_matches_file(const MinisignPublicKey& key,
                                           const MinisignSignature& signature, int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return Error{std::string("cannot read the signed file: ") + std::strerror(errno)};
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) return signature_matches(key, signature, {});
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED)
    return Error{std::string("cannot map the signed file: ") + std::strerror(errno)};
  (void)::madvise(mapped, size, MADV_SEQUENTIAL);
  const bool matches =
      signature_matches(key, signature, {static_cast<const std::uint8_t*>(mapped), size});
  ::munmap(mapped, size);
  return matches;
}

}  // namespace

Status verify_minisign_without_message(const MinisignPublicKey& key,
                                       const MinisignSignature& signature,
                                       std::optional<std::string_view> required_version) {
  init_sodium();
  if (Status id = check_key_id(key, signature); !id) return id;
  return check_trusted_comment(key, signature, required_version);
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> message,
                       std::optional<std::string_view> required_version) {
  init_sodium();
  if (Status id = check_key_id(key, signature); !id) return id;
  bool matches;
  if (signature.prehashed) {
    Blake2bHash hash{};
    crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    matches = signature_matches(key, signature, hash);
  } else {
    matches = signature_matches(key, signature, message);
  }
  return check_comment(key, signature, matches, required_version);
}

Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            int fd, std::optional<std::string_view> required_version) {
  init_sodium();
  if (Status id = check_key_id(key, signature); !id) return id;
  bool matches;
  if (signature.prehashed) {
    auto hash = hash_file(fd);
    if (!hash) return Error{hash.error()};
    matches = signature_matches(key, signature, hash.value());
  } else {
    auto legacy = legacy_signature_matches_file(key, signature, fd);
    if (!legacy) return Error{legacy.error()};
    matches = legacy.value();
  }
  return check_comment(key, signature, matches, required_version);
}

}  // namespace halvane
