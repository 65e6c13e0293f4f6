// How the window shell puts a web engine's permission request to a window's permission hook:
// one question per kind of access, and for a user-media request one or two.
#pragma once

#include <functional>

namespace halvane {

// The kinds of access a window's permission hook is asked about.
enum class PermissionRequestKind {
  Microphone,
  Camera,
  OtherUserMedia,  // a user-media request for neither audio nor video
  Geolocation,
  Notification,
  PointerLock,
  Other,
};

enum class PermissionVerdict {
  Allow,
  Deny,
  EngineDefault,  // the request is left unhandled; the engine completes it by its default
};

// One request as the engine describes it.
struct PermissionRequest {
  enum class Type { UserMedia, Geolocation, Notification, PointerLock, Other };
  Type type = Type::Other;
  bool audio = false;  // user media only
  bool video = false;  // user media only
};

using PermissionHook = std::function<PermissionVerdict(PermissionRequestKind)>;

// The answer to one request. Audio with video asks for the microphone first and for the
// camera only when the microphone is not denied; a denied microphone denies the request.
PermissionVerdict answer_permission_request(const PermissionRequest& request,
                                            const PermissionHook& ask);

}  // namespace halvane
