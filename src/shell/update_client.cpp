#include "shell/update_client.h"

namespace halvane {
namespace {

// A body only counts with status 200; anything else is an error named by its status. The
// manifest has the caller's whole-request time-out, a package one that fits its size.
Status fetch(const UpdateClientOptions& options, const std::string& url, FetchKind kind,
             const BodySink& sink) {
  HttpsClientSettings settings;
  settings.request_timeout = kind == FetchKind::Package ? PACKAGE_TIMEOUT : options.request_timeout;
  settings.max_body = fetch_limit(kind);
  if (options.hook) settings = options.hook(settings);
  auto client = HttpsClient::build(settings);
  if (!client) return Error{client.error()};
  long refused_status = 0;
  Status sink_failed;
  auto answer = client.value().get_to(url, [&](long status, std::string_view piece) {
    if (status != 200) {
      refused_status = status;
      return false;
    }
    sink_failed = sink(piece);
    return sink_failed.ok();
  });
  if (refused_status != 0) return Error{"HTTP " + std::to_string(refused_status)};
  if (!sink_failed) return sink_failed;
  if (!answer) return Error{answer.error()};
  if (answer.value().status != 200) return Error{"HTTP " + std::to_string(answer.value().status)};
  return Status::success();
}

}  // namespace

Result<UpdateClient> build_update_client(const nlohmann::json& updater_settings,
                                         const Version& current,
                                         const UpdateClientOptions& options) {
  auto settings = parse_updater_settings(updater_settings);
  if (!settings) return Error{settings.error()};
  std::string target = options.target.value_or(std::string(DEFAULT_UPDATE_TARGET));
  return UpdateClient(std::move(settings.value()), current, std::move(target),
                      [options](const std::string& url, FetchKind kind, const BodySink& sink) {
                        return fetch(options, url, kind, sink);
                      });
}

}  // namespace halvane
