#include "shell/bridge.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "shell/access_rules.h"
#include "shell/app.h"
#include "shell/bridge_documents.h"
#include "shell/bridge_message.h"
#include "shell/builtin_commands.h"
#include "shell/gobject.h"
#include "shell/invoke.h"
#include "shell/panic.h"
#include "shell/window.h"

namespace halvane {

// One pending call's way back to its page. WebKit's message is used and released on the main
// thread only.
struct ReplySlot {
  std::atomic<bool> answered{false};
  WebKitUserMessage* message = nullptr;  // a reference of ours
  // Set, on the main thread, once the calling web view is known and before the call goes
  // anywhere else: from then on the answer is dropped once that window has gone.
  bool tied = false;
  std::weak_ptr<Window> window;

  explicit ReplySlot(WebKitUserMessage* m) : message(WEBKIT_USER_MESSAGE(g_object_ref(m))) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  ~ReplySlot() {
    if (App::on_main_thread()) {
      g_object_unref(message);
      return;
    }
    // The last holder was a task: WebKit's object goes back to the main thread to be freed.
    App::run_on_main_thread([m = message] { g_object_unref(m); });
  }
};

namespace {

const std::string& text_of(const std::string& text) { return text; }
const std::string& text_of(const std::shared_ptr<const std::string>& text) { return *text; }

// A text as GVariant bytes without a copy: `owner` (the text, or a share of it) lives until
// the engine has copied the bytes into its message.
template <typename Owner>
GVariant* bytes_variant(Owner owner) {
  auto* held = new Owner(std::move(owner));
  const std::string& text = text_of(*held);
  GBytes* bytes = g_bytes_new_with_free_func(
      text.data(), text.size(), [](gpointer data) noexcept { delete static_cast<Owner*>(data); },
      held);
  GVariant* variant = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return variant;
}

// Main thread: sends the answer unless the window has gone. Error texts travel as bytes too,
// so that one holding a NUL reaches the page whole.
void send_answer(ReplySlot& slot, BridgeAnswer answer) {
  if (slot.tied) {
    auto window = slot.window.lock();
    if (!window || !window->webview()) return;
  }
  GVariant* parameters =
      g_variant_new("(b@ay)", answer.ok ? TRUE : FALSE, bytes_variant(std::move(answer.text)));
  webkit_user_message_send_reply(
      slot.message, webkit_user_message_new(std::string(BRIDGE_ANSWER).c_str(), parameters));
}

void answer(const std::shared_ptr<ReplySlot>& slot, BridgeAnswer answer) {
  if (!slot || slot->answered.exchange(true)) return;
  if (App::on_main_thread()) {
    send_answer(*slot, std::move(answer));
    return;
  }
  App::run_on_main_thread(
      [slot, answer = std::move(answer)]() mutable { send_answer(*slot, std::move(answer)); });
}

// The answer to a call refused unread. It travels as a value that no reply or error has,
// which the bridge script turns into the page's refusal text.
BridgeAnswer not_allowed_answer() { return {true, std::string(NOT_ALLOWED_WIRE_TEXT)}; }

}  // namespace

void InvokeResponder::resolve(nlohmann::ordered_json value) const {
  answer(slot_, reply_answer(value));
}

void InvokeResponder::reject(std::string error) const {
  answer(slot_, error_answer(std::move(error)));
}

namespace {

// What the bridge knows of one web view and the document committed in it. Owned by the web
// view (its object data) and freed with it; main thread only.
struct ViewDocuments {
  std::weak_ptr<Window> window;
  std::string label;
  std::string token;  // the committed document's token; empty before the first commit
  std::string committed_url;
  bool local = false;  // the committed document is on the front-end origin
  PageResources page;  // page.page_id: the committed document's serial number
  // The last page URL a call reported, and whether it was local: spares parsing it again.
  std::string checked_url;
  bool checked_local = false;
};

// The bridge's process-wide state. Main thread only: the call handler, the load handlers, the
// built-in commands and the event deliveries all run there.
struct BridgeState {
  const std::string key = new_bridge_key();
  std::string script = bridge_script(key);
  std::optional<Origin> frontend;  // the front end's origin, parsed once
  // Whether the access rules grant anything to pages of other origins: without such a grant,
  // the calls of those pages are refused before anything of them is read.
  bool remote_grants = false;
  EventRegistry events;
  DocumentTokens<ViewDocuments> documents;
  std::uint64_t next_serial = 1;
};

BridgeState& bridge_state() {
  static BridgeState* const state = new BridgeState;  // lives as long as the process
  return *state;
}

constexpr const char* VIEW_DOCUMENTS = "halvane-bridge-documents";

// The document goes: its token stops working and its listeners and resources end.
void retire_document(BridgeState& state, ViewDocuments& view) {
  if (!view.token.empty()) {
    state.documents.remove(view.token, view);
    view.token.clear();
  }
  if (!view.page.page_id.empty()) state.events.forget_page(view.page.page_id);
  view.page = PageResources{};
  view.committed_url.clear();
  view.checked_url.clear();
  view.local = false;
}

void free_view_documents(gpointer data) noexcept {
  std::unique_ptr<ViewDocuments> view(static_cast<ViewDocuments*>(data));
  try {
    retire_document(bridge_state(), *view);
  } catch (const std::exception& e) {
    panic(std::string("bridge clean-up failed: ") + e.what());
  }
}

// The view's document gets its token, which the page extension hands to it.
void seal_document(BridgeState& state, ViewDocuments& view, WebKitWebView* webview) {
  view.token = new_bridge_key();
  view.page.page_id = std::to_string(state.next_serial++);
  state.documents.add(view.token, view);
  webkit_web_view_send_message_to_page(
      webview,
      webkit_user_message_new(std::string(BRIDGE_SEAL).c_str(),
                              g_variant_new("(ss)", view.token.c_str(), view.page.page_id.c_str())),
      nullptr, nullptr, nullptr);
}

// The engine has committed a new document in the view: the old one's token ends, the new one
// gets its own, and the origin of its calls is judged from the URL committed now.
void document_committed(BridgeState& state, ViewDocuments& view, WebKitWebView* webview) {
  retire_document(state, view);
  const char* uri = webkit_web_view_get_uri(webview);
  view.committed_url = uri ? uri : "";
  view.local = is_local_page(view.committed_url, state.frontend);
  seal_document(state, view, webview);
}

// A top document attached its bridge and found no token waiting; the page had last been sent
// the token of `serial`. When that is still the committed document's, no commit has come since:
// the engine made a document in the committed one's place without a load (a javascript: URL's
// result does so, in the same origin and under the same URL). The replaced document goes as at
// a commit, and the new one gets a token of its own. Otherwise the token of a later commit is on
// its way to the page.
void document_replaced(BridgeState& state, ViewDocuments& view, WebKitWebView* webview,
                       std::string_view serial) {
  if (view.token.empty() || serial != view.page.page_id) return;
  std::string url = std::move(view.committed_url);
  const bool local = view.local;
  retire_document(state, view);
  view.committed_url = std::move(url);
  view.local = local;
  seal_document(state, view, webview);
}

// Only a commit changes which document a view shows. Until then the old document is still
// the one shown (a load may yet end as a download, a 204 or an error), and its calls count as
// its own; from the commit on, its token no longer works.
void load_changed_cb(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) noexcept {
  try {
    if (event == WEBKIT_LOAD_COMMITTED)
      document_committed(bridge_state(), *static_cast<ViewDocuments*>(data), webview);
  } catch (const std::exception& e) {
    panic(std::string("bridge load handler failed: ") + e.what());
  }
}

// Whether a call from the view's committed document counts as the front end's: the document
// the engine committed and the URL its bridge script reports must both be on the front-end
// origin.
bool caller_is_local(const BridgeState& state, ViewDocuments& view, const std::string& page_url) {
  if (!view.local) return false;
  if (page_url == view.committed_url) return true;
  if (page_url != view.checked_url) {
    view.checked_url = page_url;
    view.checked_local = is_local_page(page_url, state.frontend);
  }
  return view.checked_local;
}

// Who calls is decided first, from the key, the document's token and the web view the message
// came from alone: a page that is not the front end pays for that lookup and nothing more,
// however large its call.
void handle_call(std::string_view text, ViewDocuments& from, const std::shared_ptr<ReplySlot>& slot,
                 const InvokeResponder& responder) {
  BridgeState& state = bridge_state();
  auto token = call_token(text.substr(0, CALL_HEAD_LENGTH), state.key);
  if (!token) {
    responder.reject(std::string(NOT_A_CALL));
    return;
  }
  auto found = state.documents.find(*token, from);
  if (found.caller == DocumentTokens<ViewDocuments>::Caller::no_longer_shown) {
    // Only a bridge script has the key: this is a document that has been replaced since.
    responder.reject(std::string(DOCUMENT_GONE));
    return;
  }
  auto window = from.window.lock();
  if (!window || !window->webview()) return;  // nobody is left to answer
  slot->window = from.window;
  slot->tied = true;
  // Another web view's token: whatever the page is, it does not call as that document.
  if (found.caller == DocumentTokens<ViewDocuments>::Caller::other_view) {
    answer(slot, not_allowed_answer());
    return;
  }
  ViewDocuments& view = *found.view;
  if (!view.local && !state.remote_grants) {
    answer(slot, not_allowed_answer());
    return;
  }

  // Only the front end's calls (or those of pages the rules grant something) are read whole,
  // where the engine's message holds them.
  auto parsed = parse_bridge_call(text, state.key);
  if (!parsed) {
    responder.reject(parsed.error());
    return;
  }
  BridgeCall& call = parsed.value();
  App& app = window->app();
  const bool local = caller_is_local(state, view, call.page_url);
  const CallingPage calling{local, call.page_url, view.label, view.label};
  AccessDecision decision = admit_command(app.context().access_rules, call.command, calling);
  switch (decision.outcome) {
    case AccessOutcome::refused:
      responder.reject(decision.refusal);
      return;
    case AccessOutcome::admitted: {
      const LaterAnswer later(slot, from.window, view.page.page_id);
      if (auto now = run_builtin(
              BuiltinCall{call.command, call.args, app, *window, view.page, state.events, later}))
        answer(slot, std::move(*now));
      return;
    }
    case AccessOutcome::to_program: {
      // The program's own commands answer the front end only.
      if (!local) {
        answer(slot, not_allowed_answer());
        return;
      }
      InvokeRequest request{std::move(call.command), std::move(call.args), view.label, view.label,
                            std::move(call.page_url)};
      const CommandHandler& handler = app.command_handler();
      if (!handler || !handler(request, responder))
        responder.reject("Command " + request.command + " not found");
      return;
    }
  }
}

gboolean call_received_cb(WebKitWebView* webview, WebKitUserMessage* message,
                          gpointer data) noexcept {
  try {
    const std::string_view name = webkit_user_message_get_name(message);
    if (name == BRIDGE_ATTACHED) {
      GVariant* serial = webkit_user_message_get_parameters(message);
      if (serial && g_variant_is_of_type(serial, G_VARIANT_TYPE_STRING))
        document_replaced(bridge_state(), *static_cast<ViewDocuments*>(data), webview,
                          g_variant_get_string(serial, nullptr));
      return TRUE;
    }
    if (name != BRIDGE_CALL) return FALSE;
    auto slot = std::make_shared<ReplySlot>(message);
    InvokeResponder responder(slot);
    GVariant* call = webkit_user_message_get_parameters(message);
    if (!call || !g_variant_is_of_type(call, G_VARIANT_TYPE_BYTESTRING)) {
      responder.reject(std::string(NOT_A_CALL));
      return TRUE;
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(call, &size, 1));
    // The extension refuses longer texts before they are sent; one that came anyway is not read.
    if (size > MAX_CALL_BYTES) {
      responder.reject(call_too_long());
      return TRUE;
    }
    handle_call(std::string_view(bytes, size), *static_cast<ViewDocuments*>(data), slot, responder);
  } catch (const std::exception& e) {
    panic(std::string("command bridge failed: ") + e.what());
  }
  return TRUE;
}

// The resources of the document `page_id` while its web view shows it; none once it has gone.
PageResources* shown_page(const std::weak_ptr<Window>& window, const std::string& page_id) {
  auto shown = window.lock();
  if (!shown || !shown->webview()) return nullptr;
  auto* view =
      static_cast<ViewDocuments*>(g_object_get_data(G_OBJECT(shown->webview()), VIEW_DOCUMENTS));
  if (!view || view->token.empty() || view->page.page_id != page_id) return nullptr;
  return &view->page;
}

}  // namespace

void LaterAnswer::finish(Finish finish) const {
  if (!App::on_main_thread()) {
    App::run_on_main_thread(
        [later = *this, finish = std::move(finish)]() mutable { later.finish(std::move(finish)); });
    return;
  }
  PageResources* page = shown_page(window_, page_id_);
  // Also when the web view has gone: the answer then reaches nobody.
  if (!page) {
    answer(slot_, error_answer(std::string(DOCUMENT_GONE)));
    return;
  }
  answer(slot_, finish(*page));
}

void attach_bridge(WebKitUserContentManager* content) {
  BridgeState& state = bridge_state();

  WebKitUserScript* script =
      webkit_user_script_new(state.script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void watch_bridge_documents(Window& window) {
  BridgeState& state = bridge_state();
  if (!state.frontend) {
    state.frontend = frontend_origin(window.app().config().frontend_url);
    state.remote_grants = grants_remote_pages(window.app().context().access_rules);
  }
  WebKitWebView* webview = window.webview();
  // A document's token, listeners and images end with its commit's successor: a document the
  // engine kept in its back-forward cache would come back without them. So going back loads
  // the page anew (the setting is shared with the view's related views).
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(webview), FALSE);
  auto* view = new ViewDocuments{};
  view->window = window.weak_from_this();
  view->label = window.label();
  g_object_set_data_full(G_OBJECT(webview), VIEW_DOCUMENTS, view, free_view_documents);
  // The handler goes with the web view's signal handlers, before its data is freed.
  g_signal_connect(webview, "load-changed", G_CALLBACK(load_changed_cb), view);
  g_signal_connect(webview, "user-message-received", G_CALLBACK(call_received_cb), view);
}

namespace {

// The world in which the shell's own scripts see the page's document without its scripts.
constexpr const char* SHELL_SCRIPT_WORLD = "halvane-shell";

void origin_script_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
  try {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    GErrorPtr owned(error);
    const bool ran = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (*done) (*done)(ran);
  } catch (const std::exception& e) {
    panic(std::string("a script's answer failed: ") + e.what());
  }
}

}  // namespace

void eval_in_origin(Window& window, std::string origin, std::string script,
                    std::function<void(bool ran)> done, ScriptWorld world) {
  (void)window.with_webview([origin = std::move(origin), script = std::move(script),
                             done = std::move(done),
                             world](WebKitWebView* webview, GtkWindow*) mutable {
    auto* view = static_cast<ViewDocuments*>(g_object_get_data(G_OBJECT(webview), VIEW_DOCUMENTS));
    auto committed = view ? parse_url(view->committed_url) : std::nullopt;
    if (!committed || url_origin(*committed).serialize() != origin) {
      if (done) done(false);
      return;
    }
    // The check again in the page: the engine may have committed another document there before
    // the script arrives.
    const std::string body =
        "if (location.origin !== origin) return false;\n" + script + "\nreturn true;";
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "origin", g_variant_new_string(origin.c_str()));
    webkit_web_view_call_async_javascript_function(
        webview, body.c_str(), -1, g_variant_builder_end(&args),
        world == ScriptWorld::Shell ? SHELL_SCRIPT_WORLD : nullptr, nullptr, nullptr,
        origin_script_cb, new std::function<void(bool)>(std::move(done)));
  });
}

void deliver_events(App& app, const std::vector<EventDelivery>& deliveries) {
  for (const EventDelivery& delivery : deliveries) {
    auto window = app.get_window(delivery.webview_label);
    if (!window || !window->webview()) continue;
    const std::string listeners = nlohmann::json(delivery.listeners).dump();
    // The values travel as data, never spliced into a script.
    GVariant* parameters =
        g_variant_new("(ss@ays)", delivery.page_id.c_str(), delivery.event.c_str(),
                      bytes_variant(delivery.payload), listeners.c_str());
    webkit_web_view_send_message_to_page(
        window->webview(), webkit_user_message_new(std::string(BRIDGE_DELIVER).c_str(), parameters),
        nullptr, nullptr, nullptr);
  }
}

}  // namespace halvane
