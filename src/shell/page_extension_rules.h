// The display-free parts of the page extension, the shell's module in every web process: the
// names of the notes it sends, where the shell looks for it, and what a web view makes of the
// notes about the frame that is asking for a new window.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane {

// The notes the extension sends to the web view of its page. OPEN_BEGIN carries the origin of
// the frame's document as the engine has it (inherited by an about:blank or srcdoc document,
// "null" for a sandboxed one); SUBMIT that origin, the URL the form submits to and whether it
// submits with GET.
inline constexpr std::string_view NOTE_OPEN_BEGIN = "halvane:open-begin";  // a frame calls open
inline constexpr std::string_view NOTE_OPEN_END = "halvane:open-end";      // and open returned
inline constexpr std::string_view NOTE_SUBMIT = "halvane:submit";          // a frame submits a form
// A link of a frame was clicked and its click event not cancelled: the frame's origin and the
// link's URL.
inline constexpr std::string_view NOTE_CLICK = "halvane:click";
// The origin a note gives for a document of an opaque origin (a sandboxed one).
inline constexpr std::string_view OPAQUE_ORIGIN = "null";

// The web view's question whether a navigation is an embedded frame's: the URL, answered with
// a boolean, true for a frame's or whenever the extension cannot tell.
inline constexpr std::string_view ASK_EMBEDDED = "halvane:embedded";
// Questions a web view may have under way; beyond them the answer is "a frame's" unasked.
inline constexpr std::size_t MAX_EMBEDDED_ASKS = 256;

// The folders that may hold the extension, first match wins: beside the executable (the build
// tree) and, for an installation or an AppImage, `../lib/NAME/web-extensions` where NAME is the
// executable's file name. Both are relative to `executable`, an absolute path.
std::vector<std::string> page_extension_dirs(std::string_view executable);

// How many window.open calls may be under way inside one another in one web view; beyond
// that, none of them counts as any frame's.
inline constexpr std::size_t MAX_OPENING_FRAMES = 16;

// What the extension has told a web view about the frames that are asking for windows right
// now. Main thread of the shell.
struct RequestingFrames {
  struct Submission {
    std::string frame_origin;
    std::string action;  // where the form goes
    bool get = false;    // its data then replaces the action's query
  };
  std::vector<std::string> opening;      // the frames inside window.open, innermost last
  bool overflowed = false;               // more calls under way than MAX_OPENING_FRAMES
  std::optional<Submission> submitting;  // the last form submission that has not gone anywhere
  struct Click {
    std::string frame_origin;
    std::string href;
  };
  std::optional<Click> clicked;  // the last link clicked that has not gone anywhere
};

// The kind of request that asks for a new window: window.open, a form, a link (with a target,
// or one the user asked to open in a new window), or anything else.
enum class NewWindowCause { Script, Form, Link, Other };

void note_open_begin(RequestingFrames& frames, std::string frame_origin);
void note_open_end(RequestingFrames& frames);
void note_submit(RequestingFrames& frames, std::string frame_origin, std::string action, bool get);
void note_click(RequestingFrames& frames, std::string frame_origin, std::string href);
// A navigation of `url` in the web view itself: a pending form submission or clicked link of
// that URL went there, not to a window. Another frame's navigation meanwhile (an embedded frame
// loading) leaves them be.
void note_navigation(RequestingFrames& frames, std::string_view url);
// The web process is gone: whatever was under way ended with it.
void forget_requesting_frames(RequestingFrames& frames);

// The origin of the frame that made a request of this cause for `url`, as the extension told
// it; none when it did not say. A form's note is told once its submit event has passed, and the
// engine submits later: it counts only for a request of exactly the form's own URL (for a GET
// form, whatever its query), once. A click's likewise counts once, for a link request of the
// link's own URL.
std::optional<std::string> requesting_frame(RequestingFrames& frames, NewWindowCause cause,
                                            std::string_view url);

// The document that asked for `url` in a new window, as a URL or an origin; none when nothing
// the engine said tells it. In this order:
// - window.open: the extension's note, made around the call itself;
// - a form's or a clicked link's note that names an opaque origin: a sandboxed document sends
//   its creator's Referer, but it is of no origin (its form.submit() is noted as well);
// - the request's Referer, which the engine computes from the document that sent it (a page
//   cannot set it): the full URL for a request of its own origin, the origin for another; a
//   page that asks for no referrer sends none;
// - a form's or a clicked link's note, for one that sent no Referer (a link or form never put
//   into the page is not seen clicked, and form.submit() is noted only for an opaque origin);
// - a blob URL's own origin: it is that of the document that made the blob, and the engine
//   lets only a document of that origin open it.
// A form's note is used up by its request whichever answers.
std::optional<std::string> requesting_document(RequestingFrames& frames, NewWindowCause cause,
                                               std::string_view url,
                                               const std::optional<std::string>& referrer);

}  // namespace halvane
