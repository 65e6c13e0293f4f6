// Losing the display connection: on a logout the X server often ends before any signal comes,
// and GDK's own handler then ends the process at once, skipping every clean-up.
#pragma once

namespace halvane {

// From now on a lost X11 display connection first runs `steps` (on the main thread, inside
// the library call that found the connection gone), then ends the process with status 1.
// `steps` must touch nothing of the display. Call once GTK has opened the default display;
// on another display backend nothing changes.
void on_display_lost(void (*steps)());

}  // namespace halvane
