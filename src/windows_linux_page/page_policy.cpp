#include "windows_linux_page/page_policy.h"

#include "windows_linux_page/navigation_policy.h"

namespace corvenda {
namespace {

bool is_app_page_uri(const std::optional<std::string>& uri, const Url& frontend) {
  if (!uri) return false;
  auto url = halvane::parse_url(*uri);
  return url && is_app_page(*url, frontend);
}

}  // namespace

PermissionVerdict decide_permission(PermissionRequestKind kind, const std::optional<Url>& frontend,
                                    const std::optional<std::string>& page_uri) {
  switch (kind) {
    case PermissionRequestKind::Camera:
    case PermissionRequestKind::OtherUserMedia:
      return PermissionVerdict::Deny;
    case PermissionRequestKind::Microphone:
      return frontend && is_app_page_uri(page_uri, *frontend) ? PermissionVerdict::Allow
                                                              : PermissionVerdict::Deny;
    case PermissionRequestKind::Geolocation:
    case PermissionRequestKind::Notification:
    case PermissionRequestKind::PointerLock:
      return PermissionVerdict::EngineDefault;
    case PermissionRequestKind::Other:
      break;
  }
  return PermissionVerdict::Deny;
}

bool history_uri_allowed(const std::optional<std::string>& uri, const Url& frontend) {
  return is_app_page_uri(uri, frontend);
}

bool reload_in_place(const std::optional<std::string>& uri, const Url& frontend) {
  return is_app_page_uri(uri, frontend);
}

}  // namespace corvenda
