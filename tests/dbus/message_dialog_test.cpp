// The blocking message dialog under Xvfb: a worker thread waits while the test, on the main
// loop like the GTK main thread, finds the dialog and answers it.
#include "shell/message_dialog.h"

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <thread>

#include "bus_support.h"

namespace halvane {
namespace {

using test::find_dialog;
using test::run_until;

const MessageButtons TWO_BUTTONS{"Quit_now", "Stay"};

// Walks the widget tree depth first, so buttons come back in tree order; the cases depend on that
// order, taking the first entry as the first label given. gtk_container_forall also visits a
// container's internal children, which gtk_container_foreach skips.
void collect_buttons(GtkWidget* widget, std::vector<GtkButton*>& out) {
  if (GTK_IS_BUTTON(widget)) out.push_back(GTK_BUTTON(widget));
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
          collect_buttons(child, *static_cast<std::vector<GtkButton*>*>(data));
        },
        &out);
}

std::vector<GtkButton*> buttons_of(GtkWidget* dialog) {
  std::vector<GtkButton*> buttons;
  collect_buttons(dialog, buttons);
  return buttons;
}

// The text a user reads on the button (mnemonic markers removed).
std::string shown_text(GtkButton* button) {
  // Returns an empty string for a button whose child is not a label, so that button shows up in
  // the compared list instead of being dropped.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
  return GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
}

// show_message_blocking on a thread of its own.
class Shown {
 public:
  // The worker starts at once and shares State through a shared_ptr, so a detached thread can
  // still write to it after this Shown is destroyed. g_main_context_wakeup(nullptr) wakes the
  // default context, so a loop blocked there re-checks done without waiting for some other event.
  explicit Shown(MessageOptions options) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, options = std::move(options)] {
      state->answer = show_message_blocking(options);
      state->done = true;
      g_main_context_wakeup(nullptr);
    });
  }
  ~Shown() {
    // A thread still waiting has already failed its test; it must not hold up the others.
    if (state_->done)
      thread_.join();
    else
      thread_.detach();
  }
  Shown(const Shown&) = delete;
  Shown& operator=(const Shown&) = delete;

  bool done() const { return state_->done; }
  bool answer() const { return state_->answer; }

 private:
  // Both flags are atomic because the worker writes them and the test's main thread reads them.
  struct State {
    std::atomic<bool> done{false};
    std::atomic<bool> answer{false};
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

MessageOptions message(std::string title, std::optional<MessageButtons> buttons) {
  MessageOptions options;
  options.title = std::move(title);
  options.text = "A call is in progress. Quit anyway?";
  options.buttons = std::move(buttons);
  return options;
}

class MessageDialogTest : public ::testing::Test {
 protected:
  // With null arguments, GTK reads the display from the environment; without an X display every
  // test stops here.
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

TEST_F(MessageDialogTest, AnswersWithTheChosenButton) {
  enum class Act { PressFirst, PressSecond, Close, Destroy };
  struct Case {
    const char* title;
    std::optional<MessageButtons> buttons;
    std::vector<std::string> shown_buttons;
    Act act;
    bool expected;
  };
  // The cases expect the label "Quit_now" to be shown with its underscore kept. Both closing and
  // destroying the dialog must answer false, as must closing the single-OK dialog.
  const Case cases[] = {
      {"first of two", TWO_BUTTONS, {"Quit_now", "Stay"}, Act::PressFirst, true},
      {"second of two", TWO_BUTTONS, {"Quit_now", "Stay"}, Act::PressSecond, false},
      {"OK", std::nullopt, {"OK"}, Act::PressFirst, true},
      {"two closed", TWO_BUTTONS, {"Quit_now", "Stay"}, Act::Close, false},
      {"OK closed", std::nullopt, {"OK"}, Act::Close, false},
      {"destroyed", TWO_BUTTONS, {"Quit_now", "Stay"}, Act::Destroy, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Shown shown(message(c.title, c.buttons));
    // Each dialog is found by its title, so the titles within a test must differ.
    ASSERT_TRUE(run_until([&] { return find_dialog(c.title) != nullptr; }));
    GtkWidget* dialog = find_dialog(c.title);

    char* raw_text = nullptr;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(dialog, "text", &raw_text, "message-type", &type, nullptr);
    GCharPtr text(raw_text);
    EXPECT_STREQ(text.get(), "A call is in progress. Quit anyway?");
    EXPECT_EQ(type, GTK_MESSAGE_INFO);
    std::vector<GtkButton*> buttons = buttons_of(dialog);
    std::vector<std::string> texts;
    for (GtkButton* button : buttons) texts.push_back(shown_text(button));
    ASSERT_EQ(texts, c.shown_buttons);
    // The worker must still be blocked while its dialog is open.
    EXPECT_FALSE(shown.done());

    switch (c.act) {
      case Act::PressFirst:
        gtk_button_clicked(buttons.front());
        break;
      case Act::PressSecond:
        gtk_button_clicked(buttons.at(1));
        break;
      // gtk_window_close goes through the window's delete path, while Destroy tears the widget
      // down directly; both must unblock the worker.
      case Act::Close:
        gtk_window_close(GTK_WINDOW(dialog));
        break;
      case Act::Destroy:
        gtk_widget_destroy(dialog);
        break;
    }
    ASSERT_TRUE(run_until([&] { return shown.done(); }));
    EXPECT_EQ(shown.answer(), c.expected);
    // After it answers, the dialog is gone and can no longer be found by its title.
    EXPECT_EQ(find_dialog(c.title), nullptr);
  }
}

TEST_F(MessageDialogTest, DialogsOpenAtOnceAreAnsweredEachOnItsOwn) {
  Shown first(message("quit 1", TWO_BUTTONS));
  Shown second(message("quit 2", TWO_BUTTONS));
  ASSERT_TRUE(run_until([&] { return find_dialog("quit 1") && find_dialog("quit 2"); }));
  // Answering the second dialog first shows that each caller waits on its own dialog. Pressing the
  // first button gives true and the second gives false.
  gtk_button_clicked(buttons_of(find_dialog("quit 2")).front());
  ASSERT_TRUE(run_until([&] { return second.done(); }));
  EXPECT_FALSE(first.done());
  gtk_button_clicked(buttons_of(find_dialog("quit 1")).at(1));
  ASSERT_TRUE(run_until([&] { return first.done(); }));
  EXPECT_TRUE(second.answer());
  EXPECT_FALSE(first.answer());
}

// Call lives on the stack, and this is sound because run_until waits for done before the test
// returns. answer starts as true, so reading false proves the call set it.
TEST_F(MessageDialogTest, OnTheMainLoopThreadItAnswersFalseAtOnce) {
  struct Call {
    bool done = false;
    bool answer = true;
  } call;
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        // Running inside an idle callback puts the call on the main loop's own thread. It must
        // return false at once and open no dialog.
        c->answer = show_message_blocking(message("on the loop", TWO_BUTTONS));
        c->done = true;
        return G_SOURCE_REMOVE;
      },
      &call);
  ASSERT_TRUE(run_until([&] { return call.done; }));
  EXPECT_FALSE(call.answer);
  EXPECT_EQ(find_dialog("on the loop"), nullptr);
}

}  // namespace
}  // namespace halvane
