#include "shell/https_client.h"

#include <curl/curl.h>

#include <memory>

#include "shell/app.h"
#include "shell/https_proxy.h"
#include "shell/panic.h"
#include "shell/url.h"

namespace halvane {
namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// What the write callback needs; lives on the requesting thread's stack.
struct Transfer {
  CURL* curl = nullptr;
  std::size_t max_body = 0;
  std::size_t received = 0;
  bool over_limit = false;
  bool sink_refused = false;
  std::string* body = nullptr;          // when the body is kept
  const HttpsBodySink* sink = nullptr;  // when it is handed on
};

std::size_t write_cb(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (length > transfer->max_body - transfer->received) {
    transfer->over_limit = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer->received += length;
  try {
    if (transfer->sink) {
      long status = 0;
      curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
      if (!(*transfer->sink)(status, std::string_view(data, length))) {
        transfer->sink_refused = true;
        return CURL_WRITEFUNC_ERROR;
      }
    } else {
      transfer->body->append(data, length);
    }
  } catch (...) {
    // An exception may not cross libcurl's C frames; the request fails instead.
    transfer->sink_refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// Whole seconds, at least one: libcurl's low-speed time has no finer unit.
long whole_seconds(std::chrono::milliseconds ms) {
  auto s = std::chrono::ceil<std::chrono::seconds>(ms).count();
  return static_cast<long>(s < 1 ? 1 : s);
}

Result<HttpsResponse> perform(const HttpsClientSettings& settings, const std::string& url,
                              const std::string_view* json_body, const HttpsBodySink* sink) {
  if (App::on_main_thread()) panic("an HTTPS request on the main thread");

  auto parsed = parse_url(url);
  if (!parsed || !parsed->host) return Error{"the URL does not parse"};
  if (parsed->scheme != "https") return Error{"not an https URL"};

  CurlPtr curl(curl_easy_init());
  if (!curl) return Error{"cannot start a request"};
  CURL* c = curl.get();
  char error_text[CURL_ERROR_SIZE] = "";
  HttpsResponse response;
  Transfer transfer{c, settings.max_body, 0, false, false, &response.body, sink};

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  // libcurl gets the URL as our parser wrote it back, so that the host it connects to is the
  // host that the checks above and the proxy choice below saw.
  const std::string canonical = parsed->href();
  curl_easy_setopt(c, CURLOPT_URL, canonical.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.request_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.request_timeout.count()));
  if (settings.connect_timeout.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings.connect_timeout.count()));
  if (settings.read_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, whole_seconds(settings.read_timeout));
  }
  // Our own choice of proxy replaces libcurl's reading of the environment: an empty proxy
  // means a direct connection, an empty exception list leaves the choice as made.
  auto proxy = choose_proxy(parsed->scheme, parsed->hostname(), process_env());
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_body));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  SlistPtr headers;
  if (json_body) {
    curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
    // libcurl would otherwise ask for "100 Continue" before a large body and wait for it.
    if (list) list = curl_slist_append(list, "Expect:");
    if (!list) return Error{"out of memory"};
    headers.reset(list);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_body->data());
  }

  CURLcode code = curl_easy_perform(c);
  if (transfer.over_limit || code == CURLE_FILESIZE_EXCEEDED)
    return Error{"the answer's body is larger than " + std::to_string(settings.max_body) +
                 " bytes"};
  if (transfer.sink_refused) return Error{"the receiver of the body stopped the request"};
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error_text[0]) text += std::string(": ") + error_text;
    return Error{text};
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace

Result<HttpsClient> HttpsClient::build(HttpsClientSettings settings) {
  // libcurl's global set-up, once for the process; thread-safe since 7.84.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK)
    return Error{std::string("cannot initialise TLS: ") + curl_easy_strerror(init)};
  return HttpsClient(settings);
}

Result<HttpsResponse> HttpsClient::get(const std::string& url) const {
  return perform(settings_, url, nullptr, nullptr);
}

Result<HttpsResponse> HttpsClient::post_json(const std::string& url,
                                             std::string_view json_body) const {
  return perform(settings_, url, &json_body, nullptr);
}

Result<HttpsResponse> HttpsClient::get_to(const std::string& url, const HttpsBodySink& sink) const {
  return perform(settings_, url, nullptr, &sink);
}

}  // namespace halvane
