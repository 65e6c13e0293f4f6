// Fuzz target for the URL parser and the form-data reader (not part of CI; see run.sh).
// Checks: no crash or undefined behaviour, and a parsed URL's href parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/url.h"

namespace {

void check_stable(const halvane::Url& url) {
  const std::string href = url.href();
  const auto again = halvane::parse_url(href);
  if (!again || again->href() != href) {
    std::fprintf(stderr, "unstable href <%s> -> <%s>\n", href.c_str(),
                 again ? again->href().c_str() : "(failure)");
    std::abort();
  }
  (void)halvane::url_origin(url).serialize();
  (void)url.host_port();
  (void)url.search();
  (void)url.hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const halvane::Url base = *halvane::parse_url("https://user:pw@a.b.c:8443/dir/page?q#f");
  static const halvane::Url file_base = *halvane::parse_url("file:///C:/dir/page");

  if (auto url = halvane::parse_url(input)) check_stable(*url);
  if (auto url = halvane::parse_url(input, &base)) check_stable(*url);
  if (auto url = halvane::parse_url(input, &file_base)) check_stable(*url);

  const auto pairs = halvane::parse_form_urlencoded(input);
  if (halvane::parse_form_urlencoded(halvane::serialize_form_urlencoded(pairs)) != pairs) {
    std::fprintf(stderr, "form data does not survive a round trip\n");
    std::abort();
  }
  return 0;
}
