#include "shell/update_client.h"

namespace halvane {
namespace {

// A body only counts with status 200; anything else is an error named by its status.
Result<std::vector<std::uint8_t>> fetch(const UpdateClientOptions& options, const std::string& url,
                                        std::size_t max_bytes) {
  HttpsClientSettings settings;
  settings.request_timeout = options.request_timeout;
  settings.max_body = max_bytes;
  if (options.hook) settings = options.hook(settings);
  auto client = HttpsClient::build(settings);
  if (!client) return Error{client.error()};
  std::vector<std::uint8_t> body;
  long refused_status = 0;
  auto answer = client.value().get_to(
      url,
      [&](long status, std::string_view chunk) {
        if (status != 200) {
          refused_status = status;
          return false;
        }
        body.insert(body.end(), chunk.begin(), chunk.end());
        return true;
      },
      // A package of hundreds of MiB would otherwise briefly take about twice its size while
      // the buffer grows; an announced length (within the limit) is reserved at once.
      [&](long status, std::size_t length) {
        if (status == 200) body.reserve(length);
      });
  if (refused_status != 0) return Error{"HTTP " + std::to_string(refused_status)};
  if (!answer) return Error{answer.error()};
  if (answer.value().status != 200) return Error{"HTTP " + std::to_string(answer.value().status)};
  return body;
}

}  // namespace

Result<UpdateClient> build_update_client(const nlohmann::json& updater_settings,
                                         const Version& current,
                                         const UpdateClientOptions& options) {
  auto settings = parse_updater_settings(updater_settings);
  if (!settings) return Error{settings.error()};
  std::string target = options.target.value_or(std::string(DEFAULT_UPDATE_TARGET));
  return UpdateClient(std::move(settings.value()), current, std::move(target),
                      [options](const std::string& url, std::size_t max_bytes) {
                        return fetch(options, url, max_bytes);
                      });
}

}  // namespace halvane
