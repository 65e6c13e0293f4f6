/*
 * Parses, prints and ranks semantic versions. parse_version cuts build metadata off at the first
 * '+', then the pre-release at the first '-', and requires exactly three numeric parts.
 * compare_versions ranks by the three numbers, then identifier by identifier through the
 * pre-release, and never looks at build.
 */
#include "shell/semver.h"

#include <vector>

namespace halvane {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Leading zeros are refused, so "0" parses but "01" does not.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying that v*10 + d stays at most UINT64_MAX, so a value one above it
    // returns nullopt instead of wrapping.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Always yields at least one piece: "" gives one empty piece and "a..b" gives "a", "", "b". This
// is how valid_identifiers catches empty identifiers.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  for (std::string_view id : split_dots(s)) {
    if (id.empty()) return false;
    for (char c : id) {
      bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (numeric_no_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Looked for only after build is cut off, so "1.0.0+x-y" keeps "x-y" as build and has no
  // pre-release.
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto parts = split_dots(text);
  if (parts.size() != 3) return std::nullopt;
  auto major = parse_number(parts[0]), minor = parse_number(parts[1]),
       patch = parse_number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without a pre-release ranks above one with it.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  auto xs = split_dots(a.pre), ys = split_dots(b.pre);
  // Example: "alpha.2" against "alpha.10". The "alpha" identifiers tie, then 2 and 10 are both
  // numeric and the shorter one ranks lower, so the result is less. Numeric identifiers rank below
  // alphanumeric ones.
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    bool xn = is_digits(xs[i]), yn = is_digits(ys[i]);
    if (xn && yn) {
      // Numeric identifiers compare by value: by length first, as they have no leading zeros.
      if (auto c = xs[i].size() <=> ys[i].size(); c != 0) return c;
      if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, the longer list ranks higher, so "alpha" < "alpha.1".
  return xs.size() <=> ys.size();
}

}  // namespace halvane
