// minisign signatures: the public key, the signature file and their verification with
// libsodium (Ed25519 over the message, or over its BLAKE2b-512 hash, then the global
// signature over the signature and the trusted comment).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace halvane {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the message
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Largest signature file and trusted comment accepted; minisign itself writes far less.
inline constexpr std::size_t MINISIGN_MAX_FILE = 8192;
inline constexpr std::size_t MINISIGN_MAX_COMMENT = 1024;

// The key as the public-key file's text (two lines: an untrusted comment and the base64
// key line) or as that key line alone.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The four lines of a .minisig file.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Upper-case hex of a key id, as minisign prints it.
std::string key_id_hex(const MinisignKeyId& id);

// The version stated in a trusted comment: among its whitespace-separated fields exactly one
// begins with "version:", and the rest of that field is the version. None otherwise.
std::optional<std::string> trusted_comment_version(std::string_view comment);

// Checks, in this order: the key id, the signature over the message, the global signature
// over the signature and the trusted comment, and, when `required_version` is given, that the
// trusted comment states exactly that version. The error says which check failed. The program
// checks files (below); this one, over a message in memory, is what tests and the fuzz target
// hold the file's check against.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> message,
                       std::optional<std::string_view> required_version);

// The checks that need no message, with the same errors: the key id, the global signature and
// the version. A signature that fails one of them refuses every message, so nothing need be
// fetched to find that out.
Status verify_minisign_without_message(const MinisignPublicKey& key,
                                       const MinisignSignature& signature,
                                       std::optional<std::string_view> required_version);

// The same checks for the message in a file, read from its start to its end and never held
// whole in memory: a prehashed signature's hash is taken piece by piece; the Ed25519 check of
// a legacy one needs the whole message at once, so the file is mapped for that check (pages
// of the file, which the kernel may drop, not a copy on the heap).
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            int fd, std::optional<std::string_view> required_version);

// Standard base64, with its padding (as minisign writes it) or without (as the key setting
// may be written); none on any other character.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace halvane
