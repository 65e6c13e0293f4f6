#include "shell/message_dialog.h"

#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "shell/mnemonic.h"
#include "shell/panic.h"

namespace halvane {
namespace {

// The answer that the waiting thread gets: given once, by the response or by the dialog's end.
struct Answer {
  std::mutex lock;
  std::condition_variable given;
  std::optional<bool> value;
  bool traced = true;  // false: no dialog was shown, as the program is ending

  void give(bool first_button, bool trace = true) {
    {
      std::lock_guard guard(lock);
      if (value) return;
      value = first_button;
      traced = trace;
    }
    given.notify_all();
  }

  // The answer, and whether it goes into the trace.
  std::pair<bool, bool> wait() {
    std::unique_lock guard(lock);
    given.wait(guard, [this] { return value.has_value(); });
    return {*value, traced};
  }
};

// Set by the program's exit, on the main thread: no dialog is shown after it.
std::atomic<bool> g_dialogs_ended{false};

// Test seam: when HALVANE_DIALOG_TRACE names a file, every dialog shown and every answer is
// appended to it as one JSON line, so that a test driving the real dialog with synthesised
// input knows which dialog it faces. Nothing else changes: the dialog is shown as always.
void trace_dialog(const nlohmann::json& record) {
  static const char* path = std::getenv("HALVANE_DIALOG_TRACE");
  static std::mutex lock;
  if (!path || !*path) return;
  std::lock_guard guard(lock);
  if (FILE* f = std::fopen(path, "a")) {
    std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

struct DialogJob {
  MessageOptions options;
  std::shared_ptr<Answer> answer;
};

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

void response_cb(GtkDialog* dialog, int response, gpointer data) noexcept {
  auto* answer = static_cast<std::shared_ptr<Answer>*>(data);
  (*answer)->give(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A dialog that ends without a response (destroyed by someone else) counts as closed.
void destroy_cb(GtkWidget*, gpointer data) noexcept {
  (*static_cast<std::shared_ptr<Answer>*>(data))->give(false);
}

void free_answer(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Answer>*>(data); }

gboolean show_dialog_cb(gpointer data) noexcept {
  auto* job = static_cast<DialogJob*>(data);
  try {
    if (g_dialogs_ended) {
      job->answer->give(false, false);
      return G_SOURCE_REMOVE;
    }
    if (!gdk_display_get_default()) {
      g_warning("message dialog: no display; the message \"%s\" is not shown",
                job->options.title.c_str());
      job->answer->give(false);
      return G_SOURCE_REMOVE;
    }
    const MessageOptions& options = job->options;
    GtkWidget* dialog = gtk_message_dialog_new(
        nullptr, GtkDialogFlags(0), message_type(options.kind),
        options.buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", options.text.c_str());
    if (options.buttons) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), escape_mnemonic(options.buttons->first).c_str(),
                            GTK_RESPONSE_YES);
      gtk_dialog_add_button(GTK_DIALOG(dialog), escape_mnemonic(options.buttons->second).c_str(),
                            GTK_RESPONSE_NO);
    }
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    g_signal_connect_data(dialog, "response", G_CALLBACK(response_cb),
                          new std::shared_ptr<Answer>(job->answer), free_answer, GConnectFlags(0));
    g_signal_connect_data(dialog, "destroy", G_CALLBACK(destroy_cb),
                          new std::shared_ptr<Answer>(job->answer), free_answer, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
    nlohmann::json buttons = nlohmann::json::array();
    if (options.buttons) buttons = {options.buttons->first, options.buttons->second};
    trace_dialog({{"event", "shown"},
                  {"title", options.title},
                  {"text", options.text},
                  {"buttons", buttons}});
  } catch (const std::exception& e) {
    panic(std::string("message dialog failed: ") + e.what());
  }
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<DialogJob*>(data); }

}  // namespace

bool show_message_blocking(const MessageOptions& options) {
  if (g_main_context_is_owner(g_main_context_default())) {
    g_warning(
        "message dialog: called on the main loop's thread, where it cannot wait; "
        "the message \"%s\" is not shown",
        options.title.c_str());
    return false;
  }
  auto answer = std::make_shared<Answer>();
  // Always queued (g_main_context_invoke would run the job right here, on this thread, if the
  // default context happened to be free for a moment).
  g_idle_add_full(G_PRIORITY_DEFAULT, show_dialog_cb, new DialogJob{options, answer}, free_job);
  const auto [first, traced] = answer->wait();
  if (!traced) return first;
  trace_dialog(
      {{"event", "answered"}, {"title", options.title}, {"text", options.text}, {"first", first}});
  return first;
}

void end_message_dialogs() { g_dialogs_ended = true; }

}  // namespace halvane
