#include "shell/bridge.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "shell/access_rules.h"
#include "shell/app.h"
#include "shell/bridge_message.h"
#include "shell/builtin_commands.h"
#include "shell/gobject.h"
#include "shell/invoke.h"
#include "shell/panic.h"
#include "shell/window.h"

namespace halvane {

// One pending call's way back to its page. WebKit's reply object is used and released on the
// main thread only.
struct ReplySlot {
  std::atomic<bool> answered{false};
  WebKitScriptMessageReply* reply = nullptr;  // a reference of ours
  Ref<JSCContext> context;                    // where the reply's value is made
  std::weak_ptr<Window> window;               // the answer is dropped once it has gone

  ReplySlot(WebKitScriptMessageReply* r, JSCContext* c, std::weak_ptr<Window> w)
      : reply(webkit_script_message_reply_ref(r)),
        context(Ref<JSCContext>::retain(c)),
        window(std::move(w)) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  ~ReplySlot() {
    if (App::on_main_thread()) {
      webkit_script_message_reply_unref(reply);
      return;
    }
    // The last holder was a task: WebKit's objects go back to the main thread to be freed.
    App::run_on_main_thread([r = reply, c = context.release()] {
      webkit_script_message_reply_unref(r);
      if (c) g_object_unref(c);
    });
  }
};

namespace {

// Main thread: sends the answer unless the window has gone.
void send_answer(ReplySlot& slot, const BridgeAnswer& answer) {
  auto window = slot.window.lock();
  if (!window || !window->webview()) return;
  if (!answer.ok) {
    webkit_script_message_reply_return_error_message(slot.reply, answer.text.c_str());
    return;
  }
  GBytes* bytes = g_bytes_new(answer.text.data(), answer.text.size());
  auto value = Ref<JSCValue>::adopt(jsc_value_new_string_from_bytes(slot.context.get(), bytes));
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(slot.reply, value.get());
}

void answer(const std::shared_ptr<ReplySlot>& slot, BridgeAnswer answer) {
  if (!slot || slot->answered.exchange(true)) return;
  if (App::on_main_thread()) {
    send_answer(*slot, answer);
    return;
  }
  App::run_on_main_thread([slot, answer = std::move(answer)] { send_answer(*slot, answer); });
}

}  // namespace

void InvokeResponder::resolve(nlohmann::ordered_json value) const {
  answer(slot_, reply_answer(value));
}

void InvokeResponder::reject(std::string error) const {
  answer(slot_, error_answer(std::move(error)));
}

namespace {

struct PageEntry {
  const void* owner = nullptr;  // the BridgeLink of the web view that shows the page
  PageResources resources;
};

// The bridge's process-wide state. Main thread only: the message handler, the built-in
// commands and the event deliveries all run there.
struct BridgeState {
  const std::string key = new_bridge_key();
  std::string script = bridge_script(key);
  EventRegistry events;
  std::map<std::string, PageEntry, std::less<>> pages;  // by web view label
};

BridgeState& bridge_state() {
  static BridgeState* const state = new BridgeState;  // lives as long as the process
  return *state;
}

// The data of one web view's message handler connection; freed with the connection, when
// the web view's content manager goes.
struct BridgeLink {
  std::weak_ptr<Window> window;
  std::string label;
};

void free_link(gpointer data, GClosure*) noexcept {
  std::unique_ptr<BridgeLink> link(static_cast<BridgeLink*>(data));
  try {
    BridgeState& state = bridge_state();
    auto it = state.pages.find(link->label);
    // A window of the same label made since then has pages of its own.
    if (it == state.pages.end() || it->second.owner != link.get()) return;
    state.events.forget_webview(link->label);
    state.pages.erase(it);
  } catch (const std::exception& e) {
    panic(std::string("bridge clean-up failed: ") + e.what());
  }
}

// The resources of the calling document. A call from a new document of the web view ends
// the previous document's listeners and resources.
PageResources& page_resources(BridgeState& state, const BridgeLink& link,
                              const std::string& page_id) {
  PageEntry& entry = state.pages[link.label];
  if (entry.owner != &link || entry.resources.page_id != page_id) {
    entry = PageEntry{&link, PageResources{page_id, {}}};
    state.events.forget_webview(link.label, page_id);
  }
  return entry.resources;
}

void handle_call(const BridgeLink& link, Window& window, std::string_view text,
                 const InvokeResponder& responder) {
  BridgeState& state = bridge_state();
  auto parsed = parse_bridge_call(text, state.key);
  if (!parsed) {
    responder.reject(parsed.error());
    return;
  }
  BridgeCall& call = parsed.value();
  App& app = window.app();

  // The document's own URL (read by its bridge script) and the web view's present URL must
  // both be on the front-end origin: a document on its way out while the view loads another
  // origin speaks for neither.
  const auto& frontend = app.config().frontend_url;
  const char* view_url = webkit_web_view_get_uri(window.webview());
  const bool local =
      is_local_page(call.page_url, frontend) && view_url && is_local_page(view_url, frontend);

  PageResources& page = page_resources(state, link, call.page_id);
  const CallingPage calling{local, call.page_url, window.label(), window.label()};
  AccessDecision decision = admit_command(app.context().access_rules, call.command, calling);
  switch (decision.outcome) {
    case AccessOutcome::refused:
      responder.reject(decision.refusal);
      return;
    case AccessOutcome::admitted: {
      auto result =
          run_builtin(BuiltinCall{call.command, call.args, app, window, page, state.events});
      if (result)
        responder.resolve(std::move(result.value()));
      else
        responder.reject(result.error());
      return;
    }
    case AccessOutcome::to_program: {
      const InvokeRequest request{call.command,   std::move(call.args), window.label(),
                                  window.label(), call.page_url,        local};
      const CommandHandler& handler = app.command_handler();
      if (!handler || !handler(request, responder))
        responder.reject("Command " + call.command + " not found");
      return;
    }
  }
}

gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) noexcept {
  try {
    auto* link = static_cast<BridgeLink*>(data);
    auto window = link->window.lock();
    InvokeResponder responder(
        std::make_shared<ReplySlot>(reply, jsc_value_get_context(value), link->window));
    if (!window || !window->webview()) return TRUE;  // nobody is left to answer
    if (!jsc_value_is_string(value)) {
      responder.reject("not a call of the command bridge");
      return TRUE;
    }
    GCharPtr text(jsc_value_to_string(value));
    handle_call(*link, *window, text ? text.get() : "", responder);
  } catch (const std::exception& e) {
    panic(std::string("command bridge failed: ") + e.what());
  }
  return TRUE;
}

void delivered_cb(GObject* source, GAsyncResult* result, gpointer) noexcept {
  // A page that has gone or has no bridge script is no error worth reporting.
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
}

}  // namespace

void attach_bridge(Window& window, WebKitUserContentManager* content) {
  BridgeState& state = bridge_state();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(BRIDGE_HANDLER_NAME).c_str(), nullptr);
  auto* link = new BridgeLink{window.weak_from_this(), window.label()};
  const std::string signal =
      "script-message-with-reply-received::" + std::string(BRIDGE_HANDLER_NAME);
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(message_cb), link, free_link,
                        GConnectFlags(0));

  WebKitUserScript* script =
      webkit_user_script_new(state.script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void deliver_events(App& app, const std::vector<EventDelivery>& deliveries) {
  for (const EventDelivery& delivery : deliveries) {
    auto window = app.get_window(delivery.webview_label);
    if (!window || !window->webview()) continue;
    // The values travel as arguments, never spliced into the script.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "pageId", g_variant_new_string(delivery.page_id.c_str()));
    g_variant_builder_add(&args, "{sv}", "id",
                          g_variant_new_double(static_cast<double>(delivery.callback)));
    g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(delivery.message.c_str()));
    webkit_web_view_call_async_javascript_function(
        window->webview(), "window.__HALVANE__.deliver(pageId, id, message);", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, delivered_cb, nullptr);
  }
}

}  // namespace halvane
