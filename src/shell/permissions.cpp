/*
 * Turns one engine permission request into one or two questions to the window's hook and returns
 * the hook's verdict. Every request type, including an unmatched one, ends in at least one call to
 * ask.
 */
#include "shell/permissions.h"

namespace halvane {

PermissionVerdict answer_permission_request(const PermissionRequest& request,
                                            const PermissionHook& ask) {
  using Type = PermissionRequest::Type;
  switch (request.type) {
    case Type::UserMedia:
      if (request.audio && request.video) {
        PermissionVerdict microphone = ask(PermissionRequestKind::Microphone);
        // Allow and EngineDefault both go on to the camera question, whose verdict then stands for
        // the whole request.
        if (microphone == PermissionVerdict::Deny) return PermissionVerdict::Deny;
        return ask(PermissionRequestKind::Camera);
      }
      if (request.audio) return ask(PermissionRequestKind::Microphone);
      if (request.video) return ask(PermissionRequestKind::Camera);
      return ask(PermissionRequestKind::OtherUserMedia);
    case Type::Geolocation:
      return ask(PermissionRequestKind::Geolocation);
    case Type::Notification:
      return ask(PermissionRequestKind::Notification);
    case Type::PointerLock:
      return ask(PermissionRequestKind::PointerLock);
    case Type::Other:
      break;
  }
  return ask(PermissionRequestKind::Other);
}

}  // namespace halvane
