#include "shell/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "test_data.h"

namespace halvane {
namespace {

// Fixtures signed by the real minisign tool (tests/data/update-key/make-signatures.sh).
std::string read_data(const std::string& name) {
  return corvenda::testing::read_test_data("update-key/" + name);
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The second line of a two-line minisign key file.
std::string split_key_file_line(const std::string& file) {
  std::size_t start = file.find('\n') + 1;
  return file.substr(start, file.find('\n', start) - start);
}

MinisignPublicKey test_key() {
  auto key = parse_minisign_public_key(read_data("test.pub"));
  EXPECT_TRUE(key) << key.error();
  return key.value();
}

Status verify_file(const std::string& sig_name, const std::vector<std::uint8_t>& package,
                   std::optional<std::string_view> version) {
  auto sig = parse_minisign_signature(read_data("signed/" + sig_name));
  if (!sig) return Error{"parse: " + sig.error()};
  return verify_minisign(test_key(), sig.value(), package, version);
}

TEST(MinisignTest, PublicKeyFromFileKeyLineAndBase64Setting) {
  auto key = parse_minisign_public_key(read_data("test.pub"));
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key_id_hex(key.value().key_id), "60C561580EDF8768");
  // The build setting is the base64 of the whole file.
  auto file = decode_base64(read_data("test.pub.b64"));
  ASSERT_TRUE(file);
  auto same = parse_minisign_public_key(*file);
  ASSERT_TRUE(same);
  EXPECT_EQ(same.value().key, key.value().key);
  // The setting may also be written without its padding.
  std::string unpadded = read_data("test.pub.b64");
  while (!unpadded.empty() && (unpadded.back() == '=' || unpadded.back() == '\n'))
    unpadded.pop_back();
  ASSERT_NE(unpadded.size() % 4, 0u);
  EXPECT_EQ(decode_base64(unpadded), file);
  for (const char* bad : {"QQ=", "Q", "QQ==QQ==", "QQ=\n"}) EXPECT_FALSE(decode_base64(bad)) << bad;

  for (const char* bad : {"", "untrusted comment: x\n", "untrusted comment: x\nnot base64!\n",
                          "untrusted comment: x\nRWRoh98OWGHFYIk+\n", "a\nb\nc\n",
                          // An "ED" (prehashed) marker is no key algorithm.
                          "RURoh98OWGHFYIk+6vnui04J0IERQBWdTmShzii4s0LVzlf2a7ng1ycu"})
    EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
}

TEST(MinisignTest, VerifiesSignaturesOfTheRealTool) {
  const auto package = bytes_of(read_data("signed/package.bin"));
  ASSERT_FALSE(package.empty());
  struct Case {
    const char* file;
    std::optional<std::string_view> version;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {"prehashed.minisig", "1.0.51", nullptr},
      {"legacy.minisig", "1.0.51", nullptr},
      {"prehashed.minisig", std::nullopt, nullptr},
      {"other-key.minisig", "1.0.51", "the signature was made with key "},
      {"other-version.minisig", "1.0.51", "the trusted comment states version 1.0.52, not 1.0.51"},
      {"other-version.minisig", std::nullopt, nullptr},
      {"two-versions.minisig", "1.0.51", "the trusted comment does not state one version"},
      {"no-version.minisig", "1.0.51", "the trusted comment does not state one version"},
      // "release-version:" does not begin with "version:": one version field.
      {"version-prefix.minisig", "1.0.51", nullptr},
  };
  for (const auto& c : cases) {
    Status status = verify_file(c.file, package, c.version);
    if (!c.error) {
      EXPECT_TRUE(status) << c.file << ": " << status.error();
    } else {
      ASSERT_FALSE(status) << c.file;
      EXPECT_TRUE(status.error().starts_with(c.error)) << c.file << ": " << status.error();
    }
    // None of these faults lies in the package: the signature alone tells each, in the same
    // words.
    auto sig = parse_minisign_signature(read_data(std::string("signed/") + c.file));
    ASSERT_TRUE(sig) << c.file;
    Status alone = verify_minisign_without_message(test_key(), sig.value(), c.version);
    EXPECT_EQ(alone.ok(), status.ok()) << c.file;
    if (!alone) {
      EXPECT_EQ(alone.error(), status.error()) << c.file;
    }
  }
}

TEST(MinisignTest, FlippedBitsAndForeignKeysAreRefused) {
  const auto package = bytes_of(read_data("signed/package.bin"));
  const MinisignPublicKey key = test_key();
  for (const char* file : {"prehashed.minisig", "legacy.minisig"}) {
    auto parsed = parse_minisign_signature(read_data(std::string("signed/") + file));
    ASSERT_TRUE(parsed) << parsed.error();
    const MinisignSignature good = parsed.value();

    auto flipped_package = package;
    flipped_package[3] ^= 0x01;
    EXPECT_EQ(verify_minisign(key, good, flipped_package, "1.0.51").error(),
              "the signature does not match the package")
        << file;

    MinisignSignature sig = good;
    sig.signature[10] ^= 0x80;
    EXPECT_EQ(verify_minisign(key, sig, package, "1.0.51").error(),
              "the signature does not match the package")
        << file;

    // Without the package, only the package's own fault goes unseen.
    EXPECT_TRUE(verify_minisign_without_message(key, good, "1.0.51")) << file;

    sig = good;
    sig.trusted_comment[0] ^= 0x01;
    EXPECT_EQ(verify_minisign(key, sig, package, "1.0.51").error(),
              "the global signature does not match the trusted comment")
        << file;
    EXPECT_EQ(verify_minisign_without_message(key, sig, "1.0.51").error(),
              "the global signature does not match the trusted comment")
        << file;

    sig = good;
    sig.global_signature[0] ^= 0x01;
    EXPECT_EQ(verify_minisign(key, sig, package, "1.0.51").error(),
              "the global signature does not match the trusted comment")
        << file;

    // A wrong key id is refused before any signature is looked at.
    sig = good;
    sig.key_id[0] ^= 0x01;
    EXPECT_TRUE(verify_minisign(key, sig, package, "1.0.51")
                    .error()
                    .starts_with("the signature was made with key "));

    // Claiming the other form verifies another message (the package or its hash): it fails.
    sig = good;
    sig.prehashed = !sig.prehashed;
    EXPECT_EQ(verify_minisign(key, sig, package, "1.0.51").error(),
              "the signature does not match the package");
  }

  // Another key's signature relabelled with our key id still does not verify.
  auto other = parse_minisign_signature(read_data("signed/other-key.minisig"));
  ASSERT_TRUE(other);
  MinisignSignature relabelled = other.value();
  relabelled.key_id = key.key_id;
  EXPECT_EQ(verify_minisign(key, relabelled, package, "1.0.51").error(),
            "the signature does not match the package");
}

// Signs as minisign does, with the secret half of the test key (test.key has no password, so
// the key lies in it in clear: 54 bytes of algorithm and KDF fields, the key id, then the
// secret key): for packages larger than the fixtures, which a file check reads in pieces.
MinisignSignature sign_with_test_key(std::string_view message, bool prehashed,
                                     const std::string& comment) {
  auto file = decode_base64(split_key_file_line(read_data("test.key")));
  EXPECT_TRUE(file && file->size() == 158);
  const auto* secret = reinterpret_cast<const unsigned char*>(file->data() + 62);
  MinisignSignature sig;
  sig.prehashed = prehashed;
  std::memcpy(sig.key_id.data(), file->data() + 54, 8);
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(),
                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                     nullptr, 0);
  if (prehashed)
    crypto_sign_detached(sig.signature.data(), nullptr, hash.data(), hash.size(), secret);
  else
    crypto_sign_detached(sig.signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret);
  sig.trusted_comment = comment;
  std::string global(sig.signature.begin(), sig.signature.end());
  global += comment;
  crypto_sign_detached(sig.global_signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                       secret);
  return sig;
}

// A file that holds `content`, removed with the object; open for reading.
struct ContentFile {
  std::string path = "/tmp/minisign-test-XXXXXX";
  int fd;
  explicit ContentFile(std::string_view content) {
    fd = mkstemp(path.data());
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  }
  ~ContentFile() {
    close(fd);
    unlink(path.c_str());
  }
};

// A package checked from its file gives the answer that its bytes give: whole, at piece
// boundaries, empty, changed in its last byte or cut short; for both forms of signature.
TEST(MinisignTest, PackageInAFileVerifiesAsItsBytes) {
  constexpr std::size_t PIECE = 256 * 1024;  // what the file check reads at a time
  const MinisignPublicKey key = test_key();
  for (bool prehashed : {true, false}) {
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, PIECE - 1, PIECE, PIECE + 1, 3 * PIECE + 17}) {
      std::string content(size, '\0');
      for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
      const MinisignSignature sig = sign_with_test_key(content, prehashed, "version:1.0.51");
      const std::string what = (prehashed ? "prehashed, " : "legacy, ") + std::to_string(size);
      EXPECT_TRUE(verify_minisign(key, sig, bytes_of(content), "1.0.51")) << what;
      EXPECT_TRUE(verify_minisign_file(key, sig, ContentFile(content).fd, "1.0.51")) << what;
      if (size == 0) continue;
      std::string changed = content;
      changed.back() ^= 0x01;
      for (const std::string& other : {changed, content.substr(0, size - 1)})
        EXPECT_EQ(verify_minisign_file(key, sig, ContentFile(other).fd, "1.0.51").error(),
                  "the signature does not match the package")
            << what;
      EXPECT_EQ(verify_minisign_file(key, sig, ContentFile(content).fd, "1.0.52").error(),
                "the trusted comment states version 1.0.51, not 1.0.52")
          << what;
    }
  }
  // The real tool's signatures, checked from a file.
  const std::string package = read_data("signed/package.bin");
  for (const char* file : {"prehashed.minisig", "legacy.minisig"}) {
    auto sig = parse_minisign_signature(read_data(std::string("signed/") + file));
    ASSERT_TRUE(sig);
    Status status = verify_minisign_file(key, sig.value(), ContentFile(package).fd, "1.0.51");
    EXPECT_TRUE(status) << file << ": " << status.error();
    // A file that cannot be read fails with the system's reason, whatever the form.
    Status unreadable = verify_minisign_file(key, sig.value(), -1, "1.0.51");
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("cannot read the signed file: Bad file descriptor"))
        << unreadable.error();
  }
}

TEST(MinisignTest, MalformedSignatureFilesAreRefused) {
  const std::string good = read_data("signed/prehashed.minisig");
  auto lines = [&] {
    std::vector<std::string> out;
    std::stringstream ss(good);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::vector<std::string> ls) {
    std::string s;
    for (auto& l : ls) s += l + "\n";
    return s;
  };
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "the signature is not a minisign signature file"},
      {join({lines[0], lines[1], lines[2]}), "the signature is not a minisign signature file"},
      {join({"comment", lines[1], lines[2], lines[3]}),
       "the signature is not a minisign signature file"},
      {join({lines[0], lines[1].substr(4), lines[2], lines[3]}), "the signature line is malformed"},
      {join({lines[0], "RVg" + lines[1].substr(3), lines[2], lines[3]}),
       "the signature algorithm is not supported"},
      {join({lines[0], lines[1], "trusted comment:version:1.0.51", lines[3]}),
       "the trusted comment is missing"},
      {join({lines[0], lines[1], "trusted comment: " + std::string(1025, 'x'), lines[3]}),
       "the trusted comment is too long"},
      {join({lines[0], lines[1], lines[2], lines[3] + "="}),
       "the global signature line is malformed"},
      {std::string(MINISIGN_MAX_FILE + 1, 'a'), "the signature file is too long"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_minisign_signature(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
  // Windows line ends and a missing final line feed are tolerated.
  std::string crlf;
  for (auto& l : lines) crlf += l + "\r\n";
  EXPECT_TRUE(parse_minisign_signature(crlf));
  EXPECT_TRUE(parse_minisign_signature(good.substr(0, good.size() - 1)));
}

TEST(MinisignTest, TrustedCommentVersionField) {
  struct Case {
    const char* comment;
    std::optional<std::string> version;
  } cases[] = {
      {"version:1.0.51", "1.0.51"},
      {"timestamp:1 file:x version:1.0.51", "1.0.51"},
      {"  version:1.0.51\t", "1.0.51"},
      {"version:", ""},
      {"version:1.0.51 version:1.0.51", std::nullopt},
      {"version:1.0.51 version:1.0.52", std::nullopt},
      {"", std::nullopt},
      {"Version:1.0.51", std::nullopt},
      {"myversion:1.0.51", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted_comment_version(c.comment), c.version) << c.comment;
}

}  // namespace
}  // namespace halvane
