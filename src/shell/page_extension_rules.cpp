#include "shell/page_extension_rules.h"

#include <algorithm>
#include <utility>

namespace halvane {

namespace {

// The URL without its query, fragment kept: what a GET form's request keeps of its action.
std::string without_query(std::string_view url) {
  const std::size_t hash = std::min(url.find('#'), url.size());
  const std::size_t question = url.substr(0, hash).find('?');
  if (question == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, question)).append(url.substr(hash));
}

// Whether a request of `url` is the submission's own: for a GET form its data replaces the
// action's query.
bool submits_to(const RequestingFrames::Submission& submission, std::string_view url) {
  return submission.get ? without_query(submission.action) == without_query(url)
                        : submission.action == url;
}

}  // namespace

std::vector<std::string> page_extension_dirs(std::string_view executable) {
  const std::size_t slash = executable.rfind('/');
  if (slash == std::string_view::npos) return {};
  const std::string dir(executable.substr(0, slash));
  const std::string name(executable.substr(slash + 1));
  if (name.empty()) return {};
  return {dir + "/web-extensions", dir + "/../lib/" + name + "/web-extensions"};
}

void note_open_begin(RequestingFrames& frames, std::string frame_origin) {
  if (frames.opening.size() >= MAX_OPENING_FRAMES) {
    frames.overflowed = true;
    return;
  }
  frames.opening.push_back(std::move(frame_origin));
}

void note_open_end(RequestingFrames& frames) {
  if (!frames.opening.empty()) frames.opening.pop_back();
  if (frames.opening.empty()) frames.overflowed = false;
}

void note_submit(RequestingFrames& frames, std::string frame_origin, std::string action, bool get) {
  frames.submitting = RequestingFrames::Submission{std::move(frame_origin), std::move(action), get};
}

void note_click(RequestingFrames& frames, std::string frame_origin, std::string href) {
  frames.clicked = RequestingFrames::Click{std::move(frame_origin), std::move(href)};
}

void note_navigation(RequestingFrames& frames, std::string_view url) {
  if (frames.submitting && submits_to(*frames.submitting, url)) frames.submitting.reset();
  if (frames.clicked && frames.clicked->href == url) frames.clicked.reset();
}

void forget_requesting_frames(RequestingFrames& frames) { frames = RequestingFrames{}; }

std::optional<std::string> requesting_frame(RequestingFrames& frames, NewWindowCause cause,
                                            std::string_view url) {
  switch (cause) {
    case NewWindowCause::Script:
      if (frames.opening.empty() || frames.overflowed) return std::nullopt;
      return frames.opening.back();
    case NewWindowCause::Form: {
      auto submission = std::exchange(frames.submitting, std::nullopt);
      if (!submission || !submits_to(*submission, url)) return std::nullopt;
      return std::move(submission->frame_origin);
    }
    case NewWindowCause::Link: {
      auto click = std::exchange(frames.clicked, std::nullopt);
      if (!click || click->href != url) return std::nullopt;
      return std::move(click->frame_origin);
    }
    case NewWindowCause::Other:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> requesting_document(RequestingFrames& frames, NewWindowCause cause,
                                               std::string_view url,
                                               const std::optional<std::string>& referrer) {
  std::optional<std::string> noted = requesting_frame(frames, cause, url);
  if (cause == NewWindowCause::Script && noted) return noted;
  // A sandboxed document sends its creator's Referer (a srcdoc frame's is its parent's URL),
  // yet it is of no origin at all: its own word wins.
  if (noted && *noted == OPAQUE_ORIGIN) return noted;
  if (referrer && !referrer->empty()) return referrer;
  if (noted) return noted;
  if (url.starts_with("blob:")) return std::string(url);
  return std::nullopt;
}

}  // namespace halvane
