// The message-dialog component: a native message dialog shown from a worker thread, which
// waits for the user's answer while the dialog runs on the GTK main loop.
#pragma once

#include <optional>
#include <string>

namespace halvane {

enum class MessageKind { Info, Warning, Error };

// Two caller-labelled buttons, first then second; labels are shown as given.
struct MessageButtons {
  std::string first;
  std::string second;
};

struct MessageOptions {
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::Info;
  // None: a single "OK" button (GTK's own, translated label).
  std::optional<MessageButtons> buttons;
};

// Shows the dialog on the GTK main loop (the default main context) and blocks the calling
// thread until the user answers: true for the first button ("OK" or MessageButtons::first),
// false for the second one or when the dialog is closed or destroyed otherwise.
//
// For threads other than the one running the main loop. Called on that thread, the dialog
// could never run while the caller waits, so it is not shown: a warning goes to standard
// error and the answer is false. A caller that blocks the main loop's thread while waiting
// (the loop not yet or no longer running) waits until the loop runs again.
//
// Once the program's exit has begun (end_message_dialogs) no dialog is shown: the answer is
// false at once.
bool show_message_blocking(const MessageOptions& options);

// For the program's exit: no dialog is shown from now on. Those on screen are left to the
// exit, which hides every window. Main thread.
void end_message_dialogs();

}  // namespace halvane
