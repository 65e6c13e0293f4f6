// The HTTPS client: one request at a time, whole and blocking, on libcurl.
//
// - https URLs only; redirects are never followed (a 3xx answer is returned as it is, so a
//   request cannot be carried to another host).
// - The system's trust roots; the proxy from the environment (shell/https_proxy.h).
// - Time-outs: the whole request, connecting, and reading (no byte received for that long).
// - A body larger than `max_body` is refused: at once when the answer announces its length,
//   else as soon as the received bytes pass the limit. Nothing more is read.
// - Headers sent: libcurl's "Accept: */*", and "Content-Type: application/json" with a JSON
//   body. No user agent, cookie or credential.
//
// Requests block their thread for up to the whole-request time-out, so they may be made from
// any thread but the GTK main thread: a call there is a panic.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace halvane {

// The default limit of an answer's body.
inline constexpr std::size_t HTTPS_MAX_BODY = 1024 * 1024;

struct HttpsClientSettings {
  // Zero means no limit of that kind.
  std::chrono::milliseconds request_timeout{0};  // connecting, sending and reading, all of it
  std::chrono::milliseconds connect_timeout{0};  // up to the end of the TLS handshake
  std::chrono::milliseconds read_timeout{0};     // longest wait without receiving a byte
  std::size_t max_body = HTTPS_MAX_BODY;
};

struct HttpsResponse {
  long status = 0;
  std::string body;  // empty when the body went to a sink
};

// Receives the body in pieces as they arrive, with the answer's status. Returning false ends
// the request with an error.
using HttpsBodySink = std::function<bool(long status, std::string_view chunk)>;

class HttpsClient {
 public:
  // Fails only when the TLS library cannot be initialised.
  static Result<HttpsClient> build(HttpsClientSettings settings);

  const HttpsClientSettings& settings() const { return settings_; }

  // Any status is a response; an error is a transport failure (URL, connection, TLS, proxy,
  // time-out, a body over the limit), with libcurl's description of it.
  Result<HttpsResponse> get(const std::string& url) const;
  Result<HttpsResponse> post_json(const std::string& url, std::string_view json_body) const;
  // GET with the body handed to `sink` instead of being kept; `max_body` still applies.
  Result<HttpsResponse> get_to(const std::string& url, const HttpsBodySink& sink) const;

 private:
  explicit HttpsClient(HttpsClientSettings settings) : settings_(settings) {}

  HttpsClientSettings settings_;
};

}  // namespace halvane
