#include "shell/https_proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace halvane {
namespace {

std::optional<std::string> non_empty(const EnvLookup& env, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (auto value = env(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

// An address in network order: 4 bytes for IPv4, 16 for IPv6.
struct IpAddress {
  std::array<unsigned char, 16> bytes{};
  int length = 0;
};

std::optional<IpAddress> parse_ip(std::string_view text) {
  std::string s(strip_brackets(text));
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.length = 4;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.length = 16;
    return ip;
  }
  return std::nullopt;
}

bool in_network(const IpAddress& ip, const IpAddress& network, int prefix_bits) {
  if (ip.length != network.length || prefix_bits < 0 || prefix_bits > ip.length * 8) return false;
  int full = prefix_bits / 8;
  if (std::memcmp(ip.bytes.data(), network.bytes.data(), full) != 0) return false;
  int rest = prefix_bits % 8;
  if (rest == 0) return true;
  unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
  return (ip.bytes[full] & mask) == (network.bytes[full] & mask);
}

std::optional<int> parse_prefix(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "host:port", "[v6]:port" and "v4:port" lose the port; a bare IPv6 address keeps its colons.
std::string_view without_port(std::string_view entry) {
  if (!entry.empty() && entry.front() == '[') {
    auto close = entry.find(']');
    return close == std::string_view::npos ? entry : entry.substr(0, close + 1);
  }
  auto colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos)
    return entry.substr(0, colon);
  return entry;
}

bool entry_matches(std::string_view entry, std::string_view host) {
  if (entry == "*") return true;
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    auto network = parse_ip(entry.substr(0, slash));
    auto prefix = parse_prefix(entry.substr(slash + 1));
    auto ip = parse_ip(host);
    return network && prefix && ip && in_network(*ip, *network, *prefix);
  }
  entry = without_port(entry);
  if (auto network = parse_ip(entry)) {
    auto ip = parse_ip(host);
    return ip && in_network(*ip, *network, network->length * 8);
  }
  if (parse_ip(host)) return false;
  std::string name = lower_ascii(entry);
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return false;
  std::string h = lower_ascii(host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  if (h == name) return true;
  return h.size() > name.size() && h.compare(h.size() - name.size(), name.size(), name) == 0 &&
         h[h.size() - name.size() - 1] == '.';
}

}  // namespace

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host) {
  std::size_t i = 0;
  while (i < no_proxy.size()) {
    std::size_t end = no_proxy.find_first_of(", \t\n", i);
    if (end == std::string_view::npos) end = no_proxy.size();
    std::string_view entry = no_proxy.substr(i, end - i);
    if (!entry.empty() && entry_matches(entry, host)) return true;
    i = end + 1;
  }
  return false;
}

std::optional<std::string> choose_proxy(std::string_view scheme, std::string_view host,
                                        const EnvLookup& env) {
  std::optional<std::string> proxy;
  if (scheme == "https") {
    proxy = non_empty(env, "HTTPS_PROXY", "https_proxy");
  } else if (scheme == "http") {
    proxy = non_empty(env, "HTTP_PROXY", "http_proxy");
  } else {
    return std::nullopt;
  }
  if (!proxy) proxy = non_empty(env, "ALL_PROXY", "all_proxy");
  if (!proxy) return std::nullopt;
  if (auto exceptions = non_empty(env, "NO_PROXY", "no_proxy");
      exceptions && no_proxy_matches(*exceptions, host))
    return std::nullopt;
  return proxy;
}

}  // namespace halvane
