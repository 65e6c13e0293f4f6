#include "shell/minisign.h"

#include <gtest/gtest.h>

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

    sig = good;
    sig.trusted_comment[0] ^= 0x01;
    EXPECT_EQ(verify_minisign(key, sig, package, "1.0.51").error(),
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
