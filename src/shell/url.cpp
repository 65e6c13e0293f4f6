// The URL Standard's parser, serialiser, origins and form encoding, in the order of its
// sections. The parser walks UTF-8 bytes rather than code points: every decision it takes looks
// at ASCII only, every non-ASCII byte lands in each percent-encode set, and the input is made
// well-formed first, so the result is the same as walking code points.
#include "shell/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>

#include "shell/utf8.h"

namespace halvane {
namespace {

// The end marker is negative, so it never equals a byte value (0 to 255) from Parser::at or the
// lambda in parse_ipv6; both return it for any index outside the input.
constexpr int END = -1;  // the standard's "EOF code point"

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// Callers pass only hex digits. OR-ing 0x20 folds 'A'–'F' onto 'a'–'f': 'C' (0x43) becomes 'c'
// (0x63), and 0x63 - 'a' + 10 gives 12.
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
// Only 'A'–'Z' change, so UTF-8 bytes above 0x7F pass through untouched, whatever the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Used for dot segments, so "%2E" and "%2e" both match "%2e".
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// --- Encoding: UTF-8 decode with replacement -------------------------------------------------

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// Rewrites each ill-formed subsequence as U+FFFD the way the Encoding Standard's decoder does
// (one replacement per maximal subpart), so that later steps may treat the text as well-formed.
std::string scrub_utf8(std::string_view in) {
  // Walks one sequence per pass: an ASCII byte is copied, a lead byte sets how many continuation
  // bytes must follow, and the sequence is either copied whole or replaced by one U+FFFD.
  std::string out;
  // The output is at least as long as the input and can be longer: a one-byte fault becomes three
  // bytes.
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int needed = 0;
    // These bounds apply to the first continuation byte only and are reset after it. E0 needs
    // A0–BF (no overlong forms), F0 needs 90–BF, and F4 stops at 8F (nothing above U+10FFFF).
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      append_replacement(out);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    // Example: "E2 41" stops at 0x41 with seen 0, so one U+FFFD is written and 'A' is read again
    // on the next pass. A sequence cut short by the end of input ("E2 82") gives one U+FFFD for
    // both bytes.
    while (seen < needed && j < in.size()) {
      const auto t = static_cast<unsigned char>(in[j]);
      if (t < lower || t > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++seen;
      ++j;
    }
    if (seen == needed)
      out.append(in.substr(i, j - i));
    else
      append_replacement(out);  // the byte that broke the sequence is read afresh
    i = j;
  }
  return out;
}

// --- Percent-encoded bytes ------------------------------------------------------------------

bool in_c0_control_set(unsigned char b) { return b < 0x20 || b > 0x7E; }
bool in_fragment_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
// The query set; the special-query set adds the apostrophe, and the path set adds to the query
// set.
bool in_query_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
bool in_special_query_set(unsigned char b) { return in_query_set(b) || b == '\''; }
bool in_path_set(unsigned char b) {
  return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}
// Builds on the path set. The range '[' to '^' covers '[', '\\', ']' and '^'.
bool in_userinfo_set(unsigned char b) {
  return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
         (b >= '[' && b <= '^') || b == '|';
}
// Builds on the userinfo set. The range '$' to '&' adds '$', '%' and '&'.
bool in_component_set(unsigned char b) {
  return in_userinfo_set(b) || (b >= '$' && b <= '&') || b == '+' || b == ',';
}
bool in_form_urlencoded_set(unsigned char b) {
  // Builds on the component set, adding '!', the apostrophe and both parentheses (the range '\''
  // to ')'), and '~'.
  return in_component_set(b) || b == '!' || (b >= '\'' && b <= ')') || b == '~';
}

using EncodeSet = bool (*)(unsigned char);

// Hex digits are upper-case: a space in the path set becomes "%20", and the byte 0xC3 becomes
// "%C3". A byte outside the set is copied as it is.
void percent_encode(std::string& out, unsigned char b, EncodeSet set) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  if (!set(b)) {
    out += static_cast<char>(b);
    return;
  }
  out += '%';
  out += HEX[b >> 4];
  out += HEX[b & 0xF];
}

// Input must be well-formed UTF-8 (every byte above 0x7E is in every set).
std::string percent_encode_all(std::string_view in, EncodeSet set, bool space_as_plus = false) {
  // Encodes byte by byte; each call picks its set from the functions above.
  std::string out;
  for (char ch : in) {
    const auto b = static_cast<unsigned char>(ch);
    // Form encoding writes a space as '+'. This is checked before the set, because the space is in
    // the form set and would otherwise become "%20".
    if (space_as_plus && b == ' ')
      out += '+';
    else
      percent_encode(out, b, set);
  }
  return out;
}

// "%41" becomes 'A'. A '%' not followed by two hex digits, as in "%4" or "%zz", is copied
// unchanged. The result may not be valid UTF-8, so callers clean it afterwards.
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The test i + 2 < size makes sure both digits exist before they are read.
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// --- Schemes and small predicates -----------------------------------------------------------

// Windows drive letters matter only to file: URLs ("file:///C:/x", "file:c|").
bool is_windows_drive_letter(std::string_view s) {
  // "C:" and "c|" both count; the length must be exactly two.
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// The drive letter must end a segment: "C:/x" and "C:" count, but "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Path bytes are never decoded, so encoded dots are matched case-insensitively here: "%2E%2e"
// counts as "..".
bool is_single_dot_segment(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// --- Hosts ----------------------------------------------------------------------------------

bool is_forbidden_host_byte(unsigned char b) {
  // These bytes end or split a host, so an opaque host containing any of them fails.
  switch (b) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
bool is_forbidden_domain_byte(unsigned char b) {
  // Checked on the output of domain_to_ascii. A '%' still present after one round of decoding
  // fails, as does a control byte.
  return is_forbidden_host_byte(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

bool is_ascii_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char ch) { return static_cast<unsigned char>(ch) <= 0x7F; });
}

// UTS 46 ToASCII by libidn2, non-transitional. libidn2 adds two checks of IDNA2008 that the URL
// Standard does not make, and each is undone here:
// - IDNA2008 disallows symbols that UTS 46 keeps valid ("☃" is "xn--n3h" in a URL). libidn2's
//   transitional mode keeps them, and differs from the non-transitional one only on the four
//   deviation characters (ß, ς, ZWJ, ZWNJ), so a domain without those gets its answer there.
// - A whole domain over 253 bytes: the URL Standard does not verify DNS lengths, so such a
//   domain is converted label by label. (A single label over 63 bytes of ASCII still fails.)
std::optional<std::string> uts46_to_ascii(const std::string& domain, bool whole) {
  // libidn2 allocates the output, which is freed after every call. out is assigned only on
  // success, so a failed lookup leaves it as it was.
  auto lookup = [&](int flags, std::string& out) {
    char* output = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(domain.c_str()),
                                  reinterpret_cast<std::uint8_t**>(&output), flags);
    if (rc == IDN2_OK) out = output;
    idn2_free(output);
    return rc;
  };
  std::string out;
  const int rc = lookup(IDN2_NONTRANSITIONAL, out);
  if (rc == IDN2_OK) return out;
  // The transitional retry is made only when none of the four deviation characters is present, so
  // its answer cannot differ from a non-transitional one.
  if (rc == IDN2_DISALLOWED) {
    static constexpr std::string_view deviations[] = {"\u00DF", "\u03C2", "\u200C", "\u200D"};
    const bool deviation =
        std::any_of(std::begin(deviations), std::end(deviations),
                    [&](std::string_view d) { return domain.find(d) != std::string::npos; });
    if (!deviation && lookup(IDN2_TRANSITIONAL, out) == IDN2_OK) return out;
  }
  // whole is false in the per-label calls, so a label that is itself too long is not split again
  // and fails.
  if (rc == IDN2_TOO_BIG_DOMAIN && whole) {
    std::string joined;
    std::size_t start = 0;
    for (;;) {
      const std::size_t dot = domain.find('.', start);
      // With no dot left, the length npos takes the rest of the domain as the last label.
      const std::string label = domain.substr(start, dot == std::string::npos ? dot : dot - start);
      // ASCII labels are lower-cased here without libidn2, the same as domain_to_ascii does for a
      // wholly ASCII domain.
      if (is_ascii_text(label)) {
        for (char ch : label) joined += ascii_lower(ch);
      } else {
        auto ascii = uts46_to_ascii(label, false);
        if (!ascii) return std::nullopt;
        joined += *ascii;
      }
      if (dot == std::string::npos) return joined;
      joined += '.';
      start = dot + 1;
    }
  }
  return std::nullopt;
}

// Domain to ASCII, not strict: an ASCII domain is lower-cased and nothing more (a label that
// begins with "xn--" is kept as text, not checked as Punycode); any other goes through UTS 46.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // libidn2 reads C strings; a NUL is a forbidden domain code point anyway.
  if (domain.find('\0') != std::string::npos) return std::nullopt;
  // Any non-ASCII byte sends the whole domain through UTS 46. An ASCII one is only lower-cased:
  // "EXAMPLE.com" becomes "example.com".
  if (!is_ascii_text(domain)) return uts46_to_ascii(domain, true);
  std::string out = domain;
  for (char& ch : out) ch = ascii_lower(ch);
  return out;
}

// Values from 2^32 up are kept as 2^32: every one of them fails the IPv4 parser alike.
constexpr std::uint64_t IPV4_TOO_BIG = std::uint64_t{1} << 32;

// The IPv4 number parser: decimal, "0" + octal or "0x" + hex; an empty rest is zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part, as between the dots of "1..2", is not a number.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // "0x1F" is read in hex (31), "010" in octal (8) and "0" in decimal (0). "08" fails, because '8'
  // is not an octal digit.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    int digit;
    if (radix == 16 && is_ascii_hex(ch))
      digit = hex_value(ch);
    else if (is_ascii_digit(ch) && ch - '0' < radix)
      digit = ch - '0';
    else
      return std::nullopt;
    // The clamp keeps a long digit string from overflowing 64 bits. Every clamped value fails in
    // parse_ipv4, whose largest limit is 2^32.
    value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                     IPV4_TOO_BIG);
  }
  return value;
}

// The result is never empty: "" gives [""] and "a.b." gives ["a", "b", ""], so callers may call
// back() safely.
std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// The ends-in-a-number checker: "1.2.3.4", "x.0x1f" and "x.7." go to the IPv4 parser.
bool ends_in_a_number(std::string_view s) {
  // One trailing empty part is dropped, so "x.7." is judged on "7". An empty input, or only a dot,
  // leaves an empty last part and gives false.
  auto parts = split_on_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // A string of decimal digits of any length counts, so "x.99999999999" goes to parse_ipv4 and
  // fails the host instead of passing as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  // "0x1f" and "0x" count, but "09" (a bad octal number) and "foo" do not, so "x.09" stays a
  // domain.
  return parse_ipv4_number(last).has_value();
}

// The IPv4 parser: one to four numbers, the last filling the remaining bytes.
std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_on_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // At most four numbers are allowed once a trailing dot has been dropped.
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every number but the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::uint64_t last = numbers.back();
  // The last number fills the bytes that remain. Example: "0x7f.1" has two numbers, so the 1 must
  // be below 2^24, and the result is 1 + (127 << 24), or 127.0.0.1. A single number must be below
  // 2^32.
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// Writes dotted decimal, high byte first.
std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// The IPv6 parser, including "::" compression and a trailing dotted IPv4 part.
std::optional<Ipv6> parse_ipv6(std::string_view s) {
  // Zero-initialised, so the pieces that "::" stands for stay zero.
  Ipv6 address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : END; };

  // A leading ':' must be the first half of "::". compress records the index of the piece just
  // after it.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != END) {
    if (piece == 8) return std::nullopt;
    // The colon after a piece was already taken at the end of the previous pass, so a colon seen
    // here is the second half of "::".
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits are read. A fifth, as in "12345", is then neither ':' nor the end,
    // and the parse fails.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // A dotted tail rewinds over the digits just read as hex and reads them again as decimal. It
    // needs piece ≤ 6 so that two pieces are left for it.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != END) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const auto number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;  // no leading zeros
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A trailing single colon, as in "1:", fails.
    if (at(p) == ':') {
      ++p;
      if (at(p) == END) return std::nullopt;
    } else if (at(p) != END) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Pieces after compress are moved to the end. Example: "1::2" leaves piece 3 and compress 2, so
  // one swap moves address[2] to address[7], giving 1:0:0:0:0:0:0:2.
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Lower-case hex pieces; the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const Ipv6& address) {
  // best starts at 1, so only runs of two or more zeros qualify. The strict > keeps the first of
  // equal runs. Example: [1,0,0,1,0,0,0,1] compresses the run at index 4 and gives "[1:0:0:1::1]".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    // Moves past a whole zero run, or by one for a non-zero piece.
    i = (j == i) ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // A colon was already written after the previous piece, so one more makes "::". At index 0
      // nothing precedes, so both colons are written here.
      out += (i == 0) ? "::" : ":";
      i += best - 1;
      continue;
    }
    char piece[4];
    // to_chars in base 16 writes lower-case digits with no leading zeros. Four characters hold the
    // largest value, "ffff".
    out.append(piece, std::to_chars(piece, piece + 4, address[i], 16).ptr);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// The opaque-host parser (hosts of non-special URLs): forbidden code points fail, the rest
// is percent-encoded with the C0 control set.
std::optional<std::string> parse_opaque_host(std::string_view s) {
  // Non-ASCII bytes and controls that are not forbidden are kept, then percent-encoded:
  // "h\xC3\xA9" becomes "h%C3%A9".
  if (std::any_of(s.begin(), s.end(),
                  [](char ch) { return is_forbidden_host_byte(static_cast<unsigned char>(ch)); }))
    return std::nullopt;
  return percent_encode_all(s, in_c0_control_set);
}

// The host parser, returning the host's serialisation.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  // Bracketed IPv6 is accepted for special and opaque hosts alike. "[" alone fails the size check.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  // Special hosts are percent-decoded first. The decoded bytes go through to_valid_utf8 before
  // domain_to_ascii.
  auto ascii = domain_to_ascii(to_valid_utf8(percent_decode(input)));
  if (!ascii) return std::nullopt;
  std::string domain = std::move(*ascii);
  // The check runs after decoding, so "a%2Fb" fails because it decodes to "a/b".
  for (char ch : domain)
    if (is_forbidden_domain_byte(static_cast<unsigned char>(ch))) return std::nullopt;
  if (domain.empty()) return std::nullopt;
  if (ends_in_a_number(domain)) {
    auto address = parse_ipv4(domain);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return domain;
}

// --- The basic URL parser -------------------------------------------------------------------

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Drops the last segment, unless the URL is file: and its only segment is a normalised drive
// letter. An empty path stays empty.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0]))
    return;  // "file:///C:/.." keeps its drive
  if (!url.path.empty()) url.path.pop_back();
}

// Runs the state machine once over cleaned input. Each state reads one byte from pointer_, and may
// move pointer_ back so that the next state sees the same byte. buffer_ holds the part being read,
// and the flags track authority and host details across bytes.
class Parser {
 public:
  // base_ may be null. It is only read, and must outlive run().
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // step is also called once with END past the last byte. A state that moves the pointer back at
  // END keeps the loop going, so the next state sees END too: host, then path start, then path.
  std::optional<Url> run() {
    for (;;) {
      if (!step(at(pointer_))) return std::nullopt;
      if (pointer_ >= size()) break;
      ++pointer_;
    }
    // url_ is moved out, so run() is meant to be called only once.
    return std::move(url_);
  }

 private:
  std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }
  // Any index outside the input, including -1 after a rewind, reads as END.
  int at(std::ptrdiff_t i) const {
    return (i >= 0 && i < size()) ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                                  : END;
  }
  // The standard's "remaining": what follows the current code point.
  std::string_view remaining() const {
    // Empty at or past the last byte.
    const std::ptrdiff_t from = std::min(pointer_ + 1, size());
    return std::string_view(input_).substr(static_cast<std::size_t>(from));
  }
  // Starts at the current byte itself; used by the drive-letter checks of the file states.
  std::string_view from_pointer() const {
    return std::string_view(input_).substr(static_cast<std::size_t>(std::min(pointer_, size())));
  }
  // Follows url_.scheme as it changes: it is false until a scheme is set, and relative() copies
  // the base's scheme before it calls is_slash.
  bool special() const { return url_.is_special(); }
  // '/' always ends a part; '\' ends one in special URLs.
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }

  // A false return fails the whole parse.
  bool step(int c) {
    switch (state_) {
      case State::SchemeStart:
        return scheme_start(c);
      case State::Scheme:
        return scheme(c);
      case State::NoScheme:
        return no_scheme(c);
      case State::SpecialRelativeOrAuthority:
        return special_relative_or_authority(c);
      case State::PathOrAuthority:
        return path_or_authority(c);
      case State::Relative:
        return relative(c);
      case State::RelativeSlash:
        return relative_slash(c);
      case State::SpecialAuthoritySlashes:
        return special_authority_slashes(c);
      case State::SpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes(c);
      case State::Authority:
        return authority(c);
      case State::Host:
        return host(c);
      case State::Port:
        return port(c);
      case State::File:
        return file(c);
      case State::FileSlash:
        return file_slash(c);
      case State::FileHost:
        return file_host(c);
      case State::PathStart:
        return path_start(c);
      case State::Path:
        return path(c);
      case State::OpaquePath:
        return opaque_path(c);
      case State::Query:
        return query(c);
      case State::Fragment:
        return fragment(c);
    }
    return false;
  }

  // A first byte that is not a letter is read again in NoScheme.
  bool scheme_start(int c) {
    if (is_ascii_alpha(c)) {
      buffer_ += ascii_lower(static_cast<char>(c));
      state_ = State::Scheme;
    } else {
      state_ = State::NoScheme;
      --pointer_;
    }
    return true;
  }

  bool scheme(int c) {
    if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += ascii_lower(static_cast<char>(c));
      return true;
    }
    // Setting pointer_ to -1 makes run's increment restart at byte 0. "foo/bar", and a bare "abc"
    // that reaches END, are reread as relative input.
    if (c != ':') {
      // Not a scheme after all: start over, reading the input as relative.
      buffer_.clear();
      state_ = State::NoScheme;
      pointer_ = -1;
      return true;
    }
    // The buffer is cleared after the move, because a moved-from string's contents are
    // unspecified.
    url_.scheme = std::move(buffer_);
    buffer_.clear();
    // file is tested first, because it is also special and has its own states.
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (special() && base_ && base_->scheme == url_.scheme) {
      state_ = State::SpecialRelativeOrAuthority;
    } else if (special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining().starts_with('/')) {
      state_ = State::PathOrAuthority;
      ++pointer_;
    } else {
      // Any other non-special URL gets an opaque path, as in "mailto:x".
      url_.opaque_path.emplace();
      state_ = State::OpaquePath;
    }
    return true;
  }

  bool no_scheme(int c) {
    // Without a base, relative input fails. An opaque-path base accepts only a fragment: "#f"
    // against "mailto:a" gives "mailto:a#f".
    if (!base_ || (base_->has_opaque_path() && c != '#')) return false;
    if (base_->has_opaque_path()) {
      url_.scheme = base_->scheme;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else {
      state_ = (base_->scheme != "file") ? State::Relative : State::File;
      --pointer_;
    }
    return true;
  }

  bool special_relative_or_authority(int c) {
    // "//h" against a base with the same special scheme starts a new authority. Anything else is
    // relative to the base.
    if (c == '/' && remaining().starts_with('/')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      ++pointer_;
    } else {
      state_ = State::Relative;
      --pointer_;
    }
    return true;
  }

  bool path_or_authority(int c) {
    if (c == '/') {
      state_ = State::Authority;
    } else {
      state_ = State::Path;
      --pointer_;
    }
    return true;
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  bool relative(int c) {
    url_.scheme = base_->scheme;
    if (is_slash(c)) {
      state_ = State::RelativeSlash;
      return true;
    }
    copy_authority_from_base();
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c != END) {
      url_.query.reset();
      shorten_path(url_);
      state_ = State::Path;
      --pointer_;
    }
    return true;
  }

  bool relative_slash(int c) {
    // "//h/x" starts a new authority. "/x" keeps the base's authority and starts a fresh path.
    if (special() && (c == '/' || c == '\\')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      state_ = State::Authority;
    } else {
      copy_authority_from_base();
      state_ = State::Path;
      --pointer_;
    }
    return true;
  }

  bool special_authority_slashes(int c) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    if (c == '/' && remaining().starts_with('/'))
      ++pointer_;
    else
      --pointer_;
    return true;
  }

  // Any mix of slashes and backslashes is skipped: "http:\\\\/h" still reaches host h.
  bool special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') {
      state_ = State::Authority;
      --pointer_;
    }
    return true;
  }

  bool authority(int c) {
    if (c == '@') {
      // Userinfo ends at the last '@'; an earlier one belongs to it.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char ch : buffer_) {
        if (ch == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        percent_encode(password_token_seen_ ? url_.password : url_.username,
                       static_cast<unsigned char>(ch), in_userinfo_set);
      }
      buffer_.clear();
    } else if (c == END || is_slash(c) || c == '?' || c == '#') {
      if (at_sign_seen_ && buffer_.empty()) return false;  // "http://user@/"
      // Moves back over the buffer and the current byte, so that Host reads again everything after
      // the last '@'.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_ += static_cast<char>(c);
    }
    return true;
  }

  bool host(int c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      auto parsed = parse_host(buffer_, !special());
      if (!parsed) return false;
      url_.host = std::move(parsed);
      buffer_.clear();
      state_ = State::Port;
    } else if (c == END || is_slash(c) || c == '?' || c == '#') {
      // The pointer is moved back before the checks so that PathStart sees the terminator.
      --pointer_;
      if (special() && buffer_.empty()) return false;
      auto parsed = parse_host(buffer_, !special());
      if (!parsed) return false;
      url_.host = std::move(parsed);
      buffer_.clear();
      state_ = State::PathStart;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return true;
  }

  bool port(int c) {
    if (is_ascii_digit(c)) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    if (!(c == END || is_slash(c) || c == '?' || c == '#')) return false;
    if (!buffer_.empty()) {
      unsigned long value = 0;
      for (char d : buffer_) {
        value = value * 10 + static_cast<unsigned long>(d - '0');
        // Checking after each digit fails a value too large for a port before it can overflow.
        if (value > 65535) return false;
      }
      const auto number = static_cast<std::uint16_t>(value);
      if (default_port(url_.scheme) == number)
        url_.port.reset();
      else
        url_.port = number;
      buffer_.clear();
    }
    state_ = State::PathStart;
    --pointer_;
    return true;
  }

  bool file(int c) {
    url_.scheme = "file";
    url_.host = "";
    if (c == '/' || c == '\\') {
      state_ = State::FileSlash;
      return true;
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      url_.path = base_->path;
      url_.query = base_->query;
      if (c == '?') {
        url_.query.emplace();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
      } else if (c != END) {
        url_.query.reset();
        // "C:/x" against a file base replaces the base path instead of shortening it.
        if (!starts_with_windows_drive_letter(from_pointer()))
          shorten_path(url_);
        else
          url_.path.clear();  // a drive letter replaces the base's path
        state_ = State::Path;
        --pointer_;
      }
      return true;
    }
    state_ = State::Path;
    --pointer_;
    return true;
  }

  bool file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::FileHost;
      return true;
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
          is_normalized_windows_drive_letter(base_->path[0]))
        url_.path.push_back(base_->path[0]);  // "/x" against "file:///C:/y" stays on C:
    }
    state_ = State::Path;
    --pointer_;
    return true;
  }

  bool file_host(int c) {
    // Collects the host text up to the next terminator.
    if (!(c == END || c == '/' || c == '\\' || c == '?' || c == '#')) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/x": the drive letter is a path segment, not a host. The buffer is kept
      // for the path state.
      state_ = State::Path;
    } else if (buffer_.empty()) {
      url_.host = "";
      state_ = State::PathStart;
    } else {
      auto parsed = parse_host(buffer_, false);
      if (!parsed) return false;
      if (*parsed == "localhost") parsed->clear();
      url_.host = std::move(parsed);
      buffer_.clear();
      state_ = State::PathStart;
    }
    return true;
  }

  bool path_start(int c) {
    if (special()) {
      state_ = State::Path;
      if (c != '/' && c != '\\') --pointer_;
    } else if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c != END) {
      state_ = State::Path;
      if (c != '/') --pointer_;
    }
    return true;
  }

  bool path(int c) {
    if (!(c == END || is_slash(c) || c == '?' || c == '#')) {
      percent_encode(buffer_, static_cast<unsigned char>(c), in_path_set);
      return true;
    }
    // A segment is complete: resolve "." and "..", keep everything else.
    if (is_double_dot_segment(buffer_)) {
      // Example: "/a/b/../c" gives [a, c]. "/a/.." at END shortens to [] and then adds "", giving
      // "/".
      shorten_path(url_);
      if (!is_slash(c)) url_.path.emplace_back();
    } else if (is_single_dot_segment(buffer_)) {
      if (!is_slash(c)) url_.path.emplace_back();
    } else {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
        buffer_[1] = ':';
      url_.path.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    }
    return true;
  }

  // Bytes are written straight into the opaque path, encoded with the C0 control set only.
  bool opaque_path(int c) {
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c == ' ') {
      // A space just before the query or fragment is encoded, so that the path does not
      // lose it when the query or fragment is later taken away.
      const std::string_view rest = remaining();
      *url_.opaque_path += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
    } else if (c != END) {
      percent_encode(*url_.opaque_path, static_cast<unsigned char>(c), in_c0_control_set);
    }
    return true;
  }

  bool query(int c) {
    if (c == END || c == '#') {
      *url_.query += percent_encode_all(buffer_, special() ? in_special_query_set : in_query_set);
      buffer_.clear();
      if (c == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
      }
    } else {
      buffer_ += static_cast<char>(c);
    }
    return true;
  }

  // Every byte up to END goes into the fragment. A later '#' is not a delimiter here and is kept
  // as it is.
  bool fragment(int c) {
    if (c != END) percent_encode(*url_.fragment, static_cast<unsigned char>(c), in_fragment_set);
    return true;
  }

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  std::string buffer_;
  // Set at the first '@'; each later '@' in the authority is folded into the userinfo as "%40".
  bool at_sign_seen_ = false;
  // True between '[' and ']' in the host, so colons there are not taken for the port.
  bool inside_brackets_ = false;
  // The first ':' of the userinfo switches output from username to password. Any later ':' is
  // encoded.
  bool password_token_seen_ = false;
  // Signed, because rewinding steps can move it to -1 before run increments it.
  std::ptrdiff_t pointer_ = 0;
};

bool is_c0_control_or_space(char ch) { return static_cast<unsigned char>(ch) <= 0x20; }

// Strips leading and trailing C0 controls and spaces, and removes every tab and newline.
std::string clean_input(std::string_view raw) {
  // Scrubbing comes first, so the parser only ever sees well-formed UTF-8.
  std::string text = scrub_utf8(raw);
  std::string_view view = text;
  while (!view.empty() && is_c0_control_or_space(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_c0_control_or_space(view.back())) view.remove_suffix(1);
  std::string out;
  out.reserve(view.size());
  for (char ch : view)
    if (ch != '\t' && ch != '\n' && ch != '\r') out += ch;
  return out;
}

// Each segment is prefixed with '/': [""] gives "/", and [] gives "".
std::string serialize_path(const Url& url) {
  if (url.opaque_path) return *url.opaque_path;
  std::string out;
  for (const std::string& segment : url.path) out += '/' + segment;
  return out;
}

}  // namespace

// --- Public interface -----------------------------------------------------------------------

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// file and non-special schemes have no default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::optional<Url> parse_url(std::string_view input, const Url* base) {
  // The input is cleaned before parsing, and the base is passed on as given.
  return Parser(clean_input(input), base).run();
}

std::string Url::href() const {
  std::string out = scheme + ':';
  if (host) {
    out += "//";
    // Userinfo is written only when the username or the password is non-empty. The ':' appears
    // only with a password.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
    out += host_port();
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";  // keeps "//x" in a host-less path from reading as an authority
  }
  out += serialize_path(*this);
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

std::string Url::protocol() const { return scheme + ':'; }

std::string Url::host_port() const {
  if (!host) return "";
  if (!port) return *host;
  return *host + ':' + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(""); }

std::string Url::port_text() const { return port ? std::to_string(*port) : ""; }

std::string Url::pathname() const { return serialize_path(*this); }

std::string Url::search() const { return (query && !query->empty()) ? '?' + *query : ""; }

// Like search(): an empty fragment gives "", while href keeps the "#".
std::string Url::hash() const { return (fragment && !fragment->empty()) ? '#' + *fragment : ""; }

// --- Origins --------------------------------------------------------------------------------

Origin url_origin(const Url& url) {
  // The path of a blob URL is parsed as a URL of its own. Only an http or https result passes its
  // origin on.
  if (url.scheme == "blob") {
    // No blob URL store here: the origin is that of the URL in the path, for http(s) only.
    auto inner = parse_url(serialize_path(url));
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return url_origin(*inner);
    return Origin{};
  }
  if (url.scheme == "ftp" || url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" ||
      url.scheme == "wss")
    return Origin{false, url.scheme, url.host.value_or(""), url.port};
  // file: origins are left to the implementation; opaque is the cautious choice.
  return Origin{};
}

// An opaque origin gives "null". A port appears only when one is set, and the parser never stores
// a default port.
std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ':' + std::to_string(*port);
  return out;
}

bool same_origin(const Origin& a, const Origin& b) {
  // An opaque origin equals none, not even itself.
  return !a.opaque && !b.opaque && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// --- application/x-www-form-urlencoded ------------------------------------------------------

FormPairs parse_form_urlencoded(std::string_view input) {
  // Splits on '&' and skips empty sequences. Only the first '=' splits a name from its value. '+'
  // becomes a space before decoding, so "%2B" survives as '+'. Example: "a=1&&b" gives [("a","1"),
  // ("b","")].
  FormPairs pairs;
  std::size_t start = 0;
  // The <= also visits the text after the last '&'. Empty input gives no pairs. Duplicate names
  // are kept, in order.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view sequence = input.substr(start, end - start);
    start = end + 1;
    if (sequence.empty()) continue;
    const std::size_t eq = sequence.find('=');
    std::string name(sequence.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1));
    std::replace(name.begin(), name.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    // Decoding may produce ill-formed UTF-8, so both name and value are scrubbed afterwards.
    pairs.emplace_back(scrub_utf8(percent_decode(name)), scrub_utf8(percent_decode(value)));
  }
  return pairs;
}

// Pairs are joined by '&', and every pair gets '=' even when its value is empty. Example: ("a b",
// "x&y") gives "a+b=x%26y".
std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    // Scrubbing first meets percent_encode_all's need for well-formed input.
    out += percent_encode_all(scrub_utf8(name), in_form_urlencoded_set, true);
    out += '=';
    out += percent_encode_all(scrub_utf8(value), in_form_urlencoded_set, true);
  }
  return out;
}

}  // namespace halvane
