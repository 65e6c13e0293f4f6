#include "shell/display_loss.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>

namespace halvane {
namespace {

void (*g_steps)() = nullptr;

// Xlib calls this once the connection is gone; it must not return (Xlib would then end the
// process with exit(), running static destructors under the program's other threads).
int display_lost(Display*) {
  if (g_steps) g_steps();
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace

void on_display_lost(void (*steps)()) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  g_steps = steps;
  // Replaces GDK's handler, which ends the process at once.
  XSetIOErrorHandler(display_lost);
}

}  // namespace halvane
