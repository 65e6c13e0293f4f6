// Semantic versions (semver.org 2.0): parsing, text form and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvane {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers after '-', empty when none
  std::string build;  // after '+', ignored for precedence

  std::string to_string() const;
};

// Strict parse: "MAJOR.MINOR.PATCH[-pre][+build]", no leading zeros in numbers.
std::optional<Version> parse_version(std::string_view text);

// Precedence as the standard defines it; build metadata does not count.
std::strong_ordering compare_versions(const Version& a, const Version& b);

inline bool operator<(const Version& a, const Version& b) { return compare_versions(a, b) < 0; }
inline bool operator>(const Version& a, const Version& b) { return compare_versions(a, b) > 0; }
inline bool same_precedence(const Version& a, const Version& b) {
  return compare_versions(a, b) == 0;
}

}  // namespace halvane
