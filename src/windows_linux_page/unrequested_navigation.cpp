#include "windows_linux_page/unrequested_navigation.h"

namespace corvenda {

void open_outside_unless_embedded(halvane::Window& window, const halvane::Navigation& navigation,
                                  const Url& url, const Url& frontend,
                                  const OpenOutside& open_outside) {
  // A foreign document (a frame of another site) is not asked about at all.
  if (!unrequested_move_is_the_applications(navigation.referrer, frontend)) return;
  // A redirect names no frame element's source; the engine only tells whether the top frame
  // is loading, which it is for its own redirect. A frame's redirect meanwhile would be
  // handed out too, but the engine stops the frames' loads when the top frame's begins.
  if (navigation.redirect) {
    if (navigation.top_frame_loading) open_outside(url);
    return;
  }
  window.ask_embedded(url.href(), [url, open_outside](bool embedded) {
    if (!embedded) open_outside(url);
  });
}

}  // namespace corvenda
