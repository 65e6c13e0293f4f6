// The page extension: the shell's module in every web process. The engine tells it, and only
// it, which frame does what; it passes that on and keeps it small, since it runs for every
// document of every frame.
//
// - A web view's own page scripts (the initialisation data: page ids and their scripts) run in
//   the top frame of that page only, at the start of every document. A related web view
//   shares its opener's content manager, so scripts that must stay out of it cannot go there.
// - window.open of every frame is wrapped: around the engine's own open, the web view hears
//   which frame's document calls it (the engine's `create` signal does not say).
// - A form submission tells the web view which frame's document submits, and where to; a
//   clicked link which frame's document holds it, and its URL.
// - The command bridge's port: the bridge script's calls go to the web view, and the web view's
//   tokens and events come back to the bridge script, as user messages of plain data.
#include <webkit2/webkit-web-extension.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shell/bridge_wire.h"
#include "shell/page_extension_rules.h"

namespace {

using halvane::NOTE_OPEN_BEGIN;
using halvane::NOTE_OPEN_END;
using halvane::NOTE_SUBMIT;

struct PendingCall;

// A page's bridge, as the port knows it; object data of the page, its main thread only.
struct PageBridge {
  // The current document's token when it came before the document's bridge script attached.
  std::optional<std::pair<std::string, std::string>> waiting_seal;
  // The serial number of the last token the web view sent.
  std::string last_serial;
  // The current top document's calls sent to the web view and not yet answered, and the bytes
  // of their texts. A document's calls count against its own bounds only: they leave this set
  // when the next document comes, rejected.
  std::unordered_set<PendingCall*> calls_under_way;
  std::size_t bytes_under_way = 0;
  // The `end` function of the current top document's bridge script, held weakly: called when
  // the next document comes, it rejects the calls still waiting there for the token.
  JSCWeakValue* end = nullptr;

  ~PageBridge() {
    if (end) g_object_unref(end);
  }
};

constexpr const char* PAGE_BRIDGE = "halvane-page-bridge";

PageBridge& page_bridge(WebKitWebPage* page) {
  auto* bridge = static_cast<PageBridge*>(g_object_get_data(G_OBJECT(page), PAGE_BRIDGE));
  if (!bridge) {
    bridge = new PageBridge;
    g_object_set_data_full(G_OBJECT(page), PAGE_BRIDGE, bridge,
                           [](gpointer data) { delete static_cast<PageBridge*>(data); });
  }
  return *bridge;
}

// Filled once at initialisation, read-only afterwards; the web process's main thread only.
std::unordered_map<guint64, std::vector<std::string>>& own_scripts() {
  static auto* scripts = new std::unordered_map<guint64, std::vector<std::string>>;
  return *scripts;
}

void send_note(WebKitWebPage* page, std::string_view name, GVariant* parameters) {
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(std::string(name).c_str(), parameters), nullptr, nullptr,
      nullptr);
}

// The frame an open() note is about, held weakly like everything the frame's own functions
// keep: a frame's document must be collectable once it goes.
struct OpeningFrame {
  GWeakRef page;
  GWeakRef frame;
};

void free_opening_frame(gpointer data) noexcept {
  auto* opening = static_cast<OpeningFrame*>(data);
  g_weak_ref_clear(&opening->page);
  g_weak_ref_clear(&opening->frame);
  delete opening;
}

// The extension's own script world: no page script runs there, so its globals are the
// engine's own.
WebKitScriptWorld* own_world() {
  static WebKitScriptWorld* world = webkit_script_world_new_with_name("halvane-extension");
  return world;
}

// Runs a short script of the extension's in the frame's document, in the extension's world.
JSCValue* evaluate_in_own_world(WebKitFrame* frame, std::string_view script) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, own_world());
  if (!context) return nullptr;
  JSCValue* value =
      jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size()));
  jsc_context_clear_exception(context);
  g_object_unref(context);
  return value;
}

// The origin of the frame's document as the engine has it, whatever the page did to its own
// globals: an about:blank or srcdoc document has its creator's, a sandboxed one "null".
std::string frame_origin(WebKitFrame* frame) {
  std::string origin = "null";
  if (JSCValue* value = frame ? evaluate_in_own_world(frame, "origin") : nullptr) {
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      if (text) origin = text;
      g_free(text);
    }
    g_object_unref(value);
  }
  return origin;
}

// A function `note(value)` of the frame's that calls `callback(value, OpeningFrame*)`, holding
// the page and the frame weakly.
JSCValue* frame_note(JSCContext* context, WebKitWebPage* page, WebKitFrame* frame,
                     GCallback callback, std::initializer_list<GType> value_types) {
  auto* held = new OpeningFrame{};
  g_weak_ref_init(&held->page, page);
  g_weak_ref_init(&held->frame, frame);
  std::vector<GType> types(value_types);
  return jsc_value_new_functionv(context, "note", callback, held, free_opening_frame, G_TYPE_NONE,
                                 static_cast<guint>(types.size()), types.data());
}

// note(true) before the engine's open runs, note(false) after it.
void note_open_cb(gboolean begin, gpointer data) noexcept {
  auto* opening = static_cast<OpeningFrame*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&opening->page));
  if (!page) return;
  if (begin) {
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&opening->frame));
    send_note(page, NOTE_OPEN_BEGIN, g_variant_new_string(frame_origin(frame).c_str()));
    if (frame) g_object_unref(frame);
  } else {
    send_note(page, NOTE_OPEN_END, nullptr);
  }
  g_object_unref(page);
}

// The wrapper is a function of the frame's own, made before any of its scripts runs: a
// reference from the extension to the engine's open would keep the frame's whole window
// object alive after the frame has gone. `apply` is taken now, before the page could change
// it; the engine's open runs on the frame's window, as a plain call of it would.
constexpr std::string_view WRAP_OPEN =
    "(function (original, note, self) {"
    "  const apply = Reflect.apply;"
    "  return function open() {"
    "    note(true);"
    "    try { return apply(original, self, arguments); } finally { note(false); }"
    "  };"
    "})";

void wrap_open(JSCContext* context, JSCValue* global, WebKitWebPage* page, WebKitFrame* frame) {
  JSCValue* original = jsc_value_object_get_property(global, "open");
  if (!original || !jsc_value_is_function(original)) {
    if (original) g_object_unref(original);
    return;
  }
  JSCValue* make =
      jsc_context_evaluate(context, WRAP_OPEN.data(), static_cast<gssize>(WRAP_OPEN.size()));
  if (make && jsc_value_is_function(make)) {
    JSCValue* note = frame_note(context, page, frame, G_CALLBACK(note_open_cb), {G_TYPE_BOOLEAN});
    JSCValue* args[] = {original, note, global};
    JSCValue* wrapper = jsc_value_function_callv(make, 3, args);
    if (wrapper && jsc_value_is_function(wrapper))
      jsc_value_object_set_property(global, "open", wrapper);
    if (wrapper) g_object_unref(wrapper);
    g_object_unref(note);
  }
  jsc_context_clear_exception(context);
  if (make) g_object_unref(make);
  g_object_unref(original);
}

// Calls a function of the page's with texts; whatever it throws stays in the page.
void call_page_function(JSCValue* function, std::initializer_list<JSCValue*> args) {
  JSCContext* context = jsc_value_get_context(function);
  std::vector<JSCValue*> values(args);
  JSCValue* result =
      jsc_value_function_callv(function, static_cast<guint>(values.size()), values.data());
  if (result) g_object_unref(result);
  jsc_context_clear_exception(context);
}

JSCValue* text_value(JSCContext* context, std::string_view text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

void settle(JSCValue* function, std::string_view text) {
  JSCValue* value = text_value(jsc_value_get_context(function), text);
  call_page_function(function, {value});
  g_object_unref(value);
}

// Which document's bridge functions are which: a weak map keyed by each top document, in a
// global of the extension's own (the same engine; no page's script runs there). A document
// keeps its functions as long as it lives and no longer: a reference from native code would be
// a root of the collector and keep it. Only the first attach after a document's window object
// was cleared counts, and only for that document: the bridge script's, which runs before any
// other script there. The engine's initial empty document of a new window, where the bridge
// script never runs, is armed for nobody, so its opener cannot attach in its stead (that
// window object may live on into the window's first page). `bridge` is what the window's
// `__HALVANE__` shows: the attached document's object, or undefined.
constexpr std::string_view BRIDGE_FUNCTIONS =
    "(function () {"
    "  const armed = new WeakMap(), functions = new WeakMap();"
    "  return {"
    "    arm(global, document) { armed.set(global, document); },"
    "    attach(global, document, seal, deliver, bridge) {"
    "      if (document === null || armed.get(global) !== document) return false;"
    "      armed.delete(global);"
    "      functions.set(document, {seal, deliver, bridge});"
    "      return true;"
    "    },"
    "    get(document, name) {"
    "      const pair = functions.get(document);"
    "      return pair ? pair[name] : null;"
    "    },"
    "    bridge(document) {"
    "      const pair = functions.get(document);"
    "      return pair ? pair.bridge : undefined;"
    "    },"
    "  };"
    "})()";

// Made once per web process (it has one engine); the first top document's context gives the
// engine.
JSCValue* bridge_functions(JSCContext* page_context) {
  static JSCValue* functions = nullptr;
  if (!functions && page_context) {
    JSCContext* own =
        jsc_context_new_with_virtual_machine(jsc_context_get_virtual_machine(page_context));
    functions = jsc_context_evaluate(own, BRIDGE_FUNCTIONS.data(),
                                     static_cast<gssize>(BRIDGE_FUNCTIONS.size()));
    g_object_unref(own);  // the value holds its context
  }
  return functions;
}

JSCValue* call_functions(const char* method, std::initializer_list<JSCValue*> args) {
  JSCValue* functions = bridge_functions(nullptr);
  if (!functions) return nullptr;
  std::vector<JSCValue*> values(args);
  return jsc_value_object_invoke_methodv(functions, method, static_cast<guint>(values.size()),
                                         values.data());
}

// The top frame's global object and its document, as the engine has them now: `document` is
// unforgeable, so no page script can put another in its place.
struct TopDocument {
  JSCValue* global = nullptr;
  JSCValue* document = nullptr;
  ~TopDocument() {
    if (document) g_object_unref(document);
    if (global) g_object_unref(global);
  }
};

// Whether the frame shows the engine's initial empty document (a new window's, before its
// first page commits): the frame has no URL of its own yet.
bool initial_empty_document(WebKitFrame* frame) {
  const char* uri = webkit_frame_get_uri(frame);
  return !uri || !*uri;
}

// Deprecated with site isolation, which this engine does not use; a page's top frame is still
// its main frame.
WebKitFrame* main_frame(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

TopDocument top_document(WebKitWebPage* page) {
  TopDocument top;
  WebKitFrame* frame = main_frame(page);
  JSCContext* context = frame ? webkit_frame_get_js_context(frame) : nullptr;
  if (!context) return top;
  top.global = jsc_context_get_global_object(context);
  top.document = jsc_value_object_get_property(top.global, "document");
  g_object_unref(context);
  return top;
}

// The current top document's "seal" or "deliver", once its bridge script has attached them.
JSCValue* current_bridge_function(WebKitWebPage* page, const char* name) {
  if (!bridge_functions(nullptr)) return nullptr;
  TopDocument top = top_document(page);
  if (!top.document) return nullptr;
  JSCValue* name_value = jsc_value_new_string(jsc_value_get_context(top.document), name);
  JSCValue* function = call_functions("get", {top.document, name_value});
  g_object_unref(name_value);
  if (function && !jsc_value_is_function(function)) {
    g_object_unref(function);
    return nullptr;
  }
  return function;
}

// Hands the waiting token to the current document once its bridge script has attached.
void offer_seal(WebKitWebPage* page) {
  JSCValue* seal = current_bridge_function(page, "seal");
  if (!seal) return;
  PageBridge& bridge = page_bridge(page);
  if (bridge.waiting_seal) {
    auto [token, serial] = std::move(*bridge.waiting_seal);
    bridge.waiting_seal.reset();
    JSCContext* context = jsc_value_get_context(seal);
    JSCValue* token_value = text_value(context, token);
    JSCValue* serial_value = text_value(context, serial);
    call_page_function(seal, {token_value, serial_value});
    g_object_unref(serial_value);
    g_object_unref(token_value);
  }
  g_object_unref(seal);
}

// What the port's functions hold, weakly: a script may keep them beyond the page's life.
struct PortPage {
  GWeakRef page;
};

void free_port_page(gpointer data) noexcept {
  auto* port = static_cast<PortPage*>(data);
  g_weak_ref_clear(&port->page);
  delete port;
}

// One call on its way to the web view: the promise's functions wait for the answer, and the
// call counts as its page's until then.
struct PendingCall {
  JSCValue* resolve;
  JSCValue* reject;
  std::size_t bytes;
  ~PendingCall() {
    g_object_unref(resolve);
    g_object_unref(reject);
  }
};

void answered_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (error) g_error_free(error);
  PageBridge& bridge = page_bridge(WEBKIT_WEB_PAGE(source));
  // A call no longer in the set was its document's, which has gone: it was rejected then.
  if (bridge.calls_under_way.erase(call.get()) == 0) {
    if (reply) g_object_unref(reply);
    return;
  }
  bridge.bytes_under_way -= call->bytes;
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bay)"))) {
    gboolean ok = FALSE;
    GVariant* text = nullptr;
    g_variant_get(parameters, "(b@ay)", &ok, &text);
    GBytes* bytes = g_variant_get_data_as_bytes(text);
    JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(call->resolve), bytes);
    call_page_function(ok ? call->resolve : call->reject, {value});
    g_object_unref(value);
    g_bytes_unref(bytes);
    g_variant_unref(text);
  } else {
    // The web view went, or nobody answered.
    settle(call->reject, "the call was not answered");
  }
  if (reply) g_object_unref(reply);
}

// port.send(text, resolve, reject). Any script of the top frame can call it; without the
// bridge script's key the shell reads nothing of what it sends.
void port_send_cb(JSCValue* text, JSCValue* resolve, JSCValue* reject, gpointer data) noexcept {
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&static_cast<PortPage*>(data)->page));
  if (!page) return;
  PageBridge& bridge = page_bridge(page);
  if (!jsc_value_is_string(text)) {
    settle(reject, halvane::NOT_A_CALL);
  } else if (bridge.calls_under_way.size() >= halvane::MAX_CALLS_UNDER_WAY) {
    settle(reject, halvane::too_many_calls());
  } else if (GBytes* bytes = jsc_value_to_string_as_bytes(text);
             g_bytes_get_size(bytes) > halvane::MAX_CALL_BYTES) {
    g_bytes_unref(bytes);
    settle(reject, halvane::call_too_long());
  } else if (const std::size_t size = g_bytes_get_size(bytes);
             bridge.bytes_under_way + size > halvane::MAX_CALL_BYTES_UNDER_WAY) {
    g_bytes_unref(bytes);
    settle(reject, halvane::calls_too_large());
  } else {
    GVariant* call = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
    g_bytes_unref(bytes);
    auto* pending =
        new PendingCall{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject)), size};
    bridge.calls_under_way.insert(pending);
    bridge.bytes_under_way += size;
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(std::string(halvane::BRIDGE_CALL).c_str(), call), nullptr,
        answered_cb, pending);
  }
  g_object_unref(page);
}

// port.attach(seal, deliver, end, bridge): the bridge script's, which runs first in every
// document; any other attach changes nothing. `bridge` is what `__HALVANE__` shows in the
// document from then on. A document that finds no token waiting tells the web view which
// token the page had last: the web view decides from that whether one is on its way (a commit
// it has seen since) or this document came without a commit, as a javascript: URL's result
// does, and then gives it one.
void port_attach_cb(JSCValue* seal, JSCValue* deliver, JSCValue* end, JSCValue* object,
                    gpointer data) noexcept {
  if (!jsc_value_is_function(seal) || !jsc_value_is_function(deliver) ||
      !jsc_value_is_function(end) || !jsc_value_is_object(object))
    return;
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&static_cast<PortPage*>(data)->page));
  if (!page) return;
  if (bridge_functions(jsc_value_get_context(seal))) {
    TopDocument top = top_document(page);
    JSCValue* attached =
        top.document ? call_functions("attach", {top.global, top.document, seal, deliver, object})
                     : nullptr;
    if (attached && jsc_value_to_boolean(attached)) {
      PageBridge& bridge = page_bridge(page);
      if (bridge.end) g_object_unref(bridge.end);
      bridge.end = jsc_weak_value_new(end);
      if (bridge.waiting_seal)
        offer_seal(page);
      else
        send_note(page, halvane::BRIDGE_ATTACHED, g_variant_new_string(bridge.last_serial.c_str()));
    }
    if (attached) g_object_unref(attached);
  }
  g_object_unref(page);
}

// The top frame's document has gone, as the next one comes: every call of it not yet settled
// is rejected, those under way and those its bridge script holds until its token comes (one
// that never comes when the document goes first), and the next document's calls count from
// nothing.
void end_document(PageBridge& bridge) {
  const std::string gone(halvane::DOCUMENT_GONE);
  std::unordered_set<PendingCall*> calls = std::move(bridge.calls_under_way);
  bridge.calls_under_way.clear();
  bridge.bytes_under_way = 0;
  for (PendingCall* call : calls) settle(call->reject, gone);
  if (JSCWeakValue* end = std::exchange(bridge.end, nullptr)) {
    if (JSCValue* function = jsc_weak_value_get_value(end)) {
      settle(function, gone);
      g_object_unref(function);
    }
    g_object_unref(end);
  }
}

// `__HALVANE__`, defined by the extension with the port, before any script can reach the
// window object: no opener or page can put an object of its own there first, as it could on a
// new window's initial empty document, whose window object the engine keeps for the window's
// first page. It shows the current document's bridge once its bridge script has attached, and
// nothing before. `global.document` cannot be replaced; `bridge` is the extension's lookup.
constexpr std::string_view DEFINE_BRIDGE =
    "(function (global, bridge) {"
    "  Object.defineProperty(global, '__HALVANE__', { __proto__: null, enumerable: false,"
    "    configurable: false, get: function () { return bridge(global.document); } });"
    "})";

void define_bridge(JSCContext* context, JSCValue* global) {
  JSCValue* define = jsc_context_evaluate(context, DEFINE_BRIDGE.data(),
                                          static_cast<gssize>(DEFINE_BRIDGE.size()));
  JSCValue* lookup = jsc_value_object_get_property(bridge_functions(nullptr), "bridge");
  if (define && jsc_value_is_function(define) && lookup && jsc_value_is_function(lookup)) {
    JSCValue* args[] = {global, lookup};
    JSCValue* result = jsc_value_function_callv(define, 2, args);
    if (result) g_object_unref(result);
  }
  jsc_context_clear_exception(context);
  if (lookup) g_object_unref(lookup);
  if (define) g_object_unref(define);
}

// A new document in the top frame: the one before ends, and the new one is armed for its
// bridge script's attach, unless it is the initial empty document; a token that waited for
// the one before is forgotten. The port itself is neither writable nor configurable, so the
// first page of a new window, which the engine may give the window object of the initial empty
// document, finds the port made for that one, with the built-ins taken then. The engine tells
// of a new window object as it makes it, before any script reaches it (an opener's reach for
// its new window's included), so a window object without the port is one that no script has
// touched yet.
void give_port(JSCContext* context, JSCValue* global, WebKitWebPage* page, WebKitFrame* frame) {
  PageBridge& bridge = page_bridge(page);
  bridge.waiting_seal.reset();
  end_document(bridge);
  if (bridge_functions(context)) {
    JSCValue* document = initial_empty_document(frame)
                             ? jsc_value_new_null(context)
                             : jsc_value_object_get_property(global, "document");
    JSCValue* result = call_functions("arm", {global, document});
    if (result) g_object_unref(result);
    g_object_unref(document);
    jsc_context_clear_exception(jsc_value_get_context(bridge_functions(nullptr)));
  }
  const std::string name(halvane::BRIDGE_PORT);
  if (jsc_value_object_has_property(global, name.c_str())) return;
  if (bridge_functions(nullptr)) define_bridge(context, global);
  JSCValue* port = jsc_value_new_object(context, nullptr, nullptr);
  auto port_page = [page] {
    auto* held = new PortPage{};
    g_weak_ref_init(&held->page, page);
    return held;
  };
  JSCValue* send =
      jsc_value_new_function(context, "send", G_CALLBACK(port_send_cb), port_page(), free_port_page,
                             G_TYPE_NONE, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* attach = jsc_value_new_function(
      context, "attach", G_CALLBACK(port_attach_cb), port_page(), free_port_page, G_TYPE_NONE, 4,
      JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* builtins = jsc_context_evaluate(context, halvane::BRIDGE_BUILTINS.data(),
                                            static_cast<gssize>(halvane::BRIDGE_BUILTINS.size()));
  jsc_context_clear_exception(context);
  jsc_value_object_define_property_data(port, "send", JSC_VALUE_PROPERTY_ENUMERABLE, send);
  jsc_value_object_define_property_data(port, "attach", JSC_VALUE_PROPERTY_ENUMERABLE, attach);
  if (builtins) {
    jsc_value_object_define_property_data(port, "builtins", JSCValuePropertyFlags(0), builtins);
    g_object_unref(builtins);
  }
  jsc_value_object_define_property_data(global, name.c_str(), JSCValuePropertyFlags(0), port);
  g_object_unref(attach);
  g_object_unref(send);
  g_object_unref(port);
}

// Looks, in the extension's own world, through the frame elements of the top document and of
// every frame of its own origin for one whose source is `url` (fragments aside). Whatever the
// look cannot finish (too deep, too many) counts as found. Frames in shadow trees are not
// seen: neither the document's queries nor its window's frames reach them.
constexpr std::string_view FIND_FRAME_SOURCE =
    "(function (url) {"
    "  const strip = function (u) { const i = u.indexOf('#'); return i < 0 ? u : u.slice(0, i); };"
    "  const wanted = strip(url);"
    "  let budget = 100000;"
    "  function matches(el) {"
    "    const src = el.localName === 'object' ? el.data : el.src;"
    "    return typeof src === 'string' && strip(src) === wanted;"
    "  }"
    "  function look(win, depth) {"
    "    if (depth > 32) return true;"
    "    let doc = null;"
    "    try { doc = win.document; } catch (e) { return false; }"
    "    if (!doc) return false;"
    "    for (const el of doc.querySelectorAll('iframe, frame, object, embed')) {"
    "      if (--budget < 0 || matches(el)) return true;"
    "    }"
    "    for (let i = 0; i < win.length; i++) {"
    "      if (--budget < 0) return true;"
    "      if (look(win[i], depth + 1)) return true;"
    "    }"
    "    return false;"
    "  }"
    "  return look(window, 0);"
    "})";

// Whether a navigation of `url` is an embedded frame's, as far as the top document shows it;
// true when it cannot tell.
bool is_embedded_frame_source(WebKitWebPage* page, const char* url) {
  WebKitFrame* frame = main_frame(page);
  JSCContext* context =
      frame ? webkit_frame_get_js_context_for_script_world(frame, own_world()) : nullptr;
  if (!context) return true;
  bool embedded = true;
  JSCValue* find = jsc_context_evaluate(context, FIND_FRAME_SOURCE.data(),
                                        static_cast<gssize>(FIND_FRAME_SOURCE.size()));
  if (find && jsc_value_is_function(find)) {
    JSCValue* target = text_value(context, url ? url : "");
    JSCValue* args[] = {target};
    JSCValue* found = jsc_value_function_callv(find, 1, args);
    if (found && jsc_value_is_boolean(found)) embedded = jsc_value_to_boolean(found);
    if (found) g_object_unref(found);
    g_object_unref(target);
  }
  if (find) g_object_unref(find);
  jsc_context_clear_exception(context);
  g_object_unref(context);
  return embedded;
}

// The web view's tokens and events for the page's bridge, and its questions about frames.
gboolean page_message_cb(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept {
  const std::string_view name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (name == halvane::ASK_EMBEDDED) {
    bool embedded = true;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
      embedded = is_embedded_frame_source(page, g_variant_get_string(parameters, nullptr));
    webkit_user_message_send_reply(
        message, webkit_user_message_new(std::string(halvane::ASK_EMBEDDED).c_str(),
                                         g_variant_new_boolean(embedded)));
    return TRUE;
  }
  if (name == halvane::BRIDGE_SEAL) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return TRUE;
    const char *token = nullptr, *serial = nullptr;
    g_variant_get(parameters, "(&s&s)", &token, &serial);
    // The token is for the document the engine has committed, which is the frame's now: a
    // token never goes to the document before it. The document is given its window object
    // first if it has none yet: window-object-cleared would then forget the token.
    (void)top_document(page);
    PageBridge& bridge = page_bridge(page);
    bridge.last_serial = serial;
    bridge.waiting_seal.emplace(token, serial);
    offer_seal(page);
    return TRUE;
  }
  if (name == halvane::BRIDGE_DELIVER) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssays)"))) return TRUE;
    JSCValue* deliver = current_bridge_function(page, "deliver");
    if (!deliver) return TRUE;
    const char *serial = nullptr, *event = nullptr, *listeners = nullptr;
    GVariant* payload = nullptr;
    g_variant_get(parameters, "(&s&s@ay&s)", &serial, &event, &payload, &listeners);
    GBytes* payload_bytes = g_variant_get_data_as_bytes(payload);
    JSCContext* context = jsc_value_get_context(deliver);
    JSCValue* args[] = {text_value(context, serial), text_value(context, event),
                        jsc_value_new_string_from_bytes(context, payload_bytes),
                        text_value(context, listeners)};
    call_page_function(deliver, {args[0], args[1], args[2], args[3]});
    for (JSCValue* arg : args) g_object_unref(arg);
    g_bytes_unref(payload_bytes);
    g_variant_unref(payload);
    g_object_unref(deliver);
    return TRUE;
  }
  return FALSE;
}

// note(href) for a clicked link, once its click event has passed every listener the page had
// on the way up without being cancelled. The frame's note carries its origin.
void note_click_cb(const char* href, gpointer data) noexcept {
  auto* clicking = static_cast<OpeningFrame*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&clicking->page));
  if (!page) return;
  if (auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&clicking->frame))) {
    send_note(page, halvane::NOTE_CLICK,
              g_variant_new("(ss)", frame_origin(frame).c_str(), href ? href : ""));
    g_object_unref(frame);
  }
  g_object_unref(page);
}

// Clicks on links (the user's, Enter on a focused link, a script's click() on a link in the
// page), seen in the extension's own world, where the page's scripts reach neither the
// listener nor the DOM functions it uses. It notes the link only when the event reaches the
// window again uncancelled: a cancelled click follows no link, and its note would vouch for
// another frame's request. A link never put into a document has no way to the window and is
// not seen.
constexpr std::string_view WATCH_CLICKS =
    "(function (note) {"
    "  function clicked(event) {"
    "    const link = event.composedPath().find(function (node) {"
    "      return (node.localName === 'a' || node.localName === 'area') &&"
    "             node.hasAttribute('href');"
    "    });"
    "    if (!link) return;"
    "    addEventListener(event.type, function (last) {"
    "      if (last === event && !last.defaultPrevented) note(link.href);"
    "    }, {once: true});"
    "  }"
    "  addEventListener('click', clicked, true);"
    "  addEventListener('auxclick', clicked, true);"
    "})";

void watch_clicks(WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, own_world());
  if (!context) return;
  JSCValue* make =
      jsc_context_evaluate(context, WATCH_CLICKS.data(), static_cast<gssize>(WATCH_CLICKS.size()));
  if (make && jsc_value_is_function(make)) {
    JSCValue* note = frame_note(context, page, frame, G_CALLBACK(note_click_cb), {G_TYPE_STRING});
    JSCValue* args[] = {note};
    JSCValue* result = jsc_value_function_callv(make, 1, args);
    if (result) g_object_unref(result);
    g_object_unref(note);
  }
  jsc_context_clear_exception(context);
  if (make) g_object_unref(make);
  g_object_unref(context);
}

// note(action, method) from a document's form.submit(), which sends no submit event. Only a
// document of an opaque origin is noted: its requests carry its creator's Referer, so without
// the note they would count as the creator's.
void note_opaque_submit_cb(const char* action, const char* method, gpointer data) noexcept {
  auto* submitting = static_cast<OpeningFrame*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&submitting->page));
  if (!page) return;
  if (auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&submitting->frame))) {
    if (frame_origin(frame) == halvane::OPAQUE_ORIGIN)
      send_note(page, NOTE_SUBMIT,
                g_variant_new("(ssb)", std::string(halvane::OPAQUE_ORIGIN).c_str(),
                              action ? action : "", g_strcmp0(method, "get") == 0));
    g_object_unref(frame);
  }
  g_object_unref(page);
}

// form.submit() of the frame's, wrapped before any of its scripts runs; the form's action and
// method are read through the engine's getters taken now.
constexpr std::string_view WRAP_SUBMIT =
    "(function (proto, note) {"
    "  const apply = Reflect.apply, original = proto.submit;"
    "  const action = Object.getOwnPropertyDescriptor(proto, 'action').get;"
    "  const method = Object.getOwnPropertyDescriptor(proto, 'method').get;"
    "  proto.submit = function submit() {"
    "    let target = null, how = null;"
    "    try { target = apply(action, this, []); how = apply(method, this, []); } catch (e) {}"
    "    if (typeof target === 'string' && typeof how === 'string') note(target, how);"
    "    return apply(original, this, arguments);"
    "  };"
    "})";

void wrap_submit(JSCContext* context, JSCValue* global, WebKitWebPage* page, WebKitFrame* frame) {
  JSCValue* forms = jsc_value_object_get_property(global, "HTMLFormElement");
  JSCValue* proto = forms && jsc_value_is_object(forms)
                        ? jsc_value_object_get_property(forms, "prototype")
                        : nullptr;
  JSCValue* make =
      jsc_context_evaluate(context, WRAP_SUBMIT.data(), static_cast<gssize>(WRAP_SUBMIT.size()));
  if (proto && jsc_value_is_object(proto) && make && jsc_value_is_function(make)) {
    JSCValue* note = frame_note(context, page, frame, G_CALLBACK(note_opaque_submit_cb),
                                {G_TYPE_STRING, G_TYPE_STRING});
    JSCValue* args[] = {proto, note};
    JSCValue* result = jsc_value_function_callv(make, 2, args);
    if (result) g_object_unref(result);
    g_object_unref(note);
  }
  jsc_context_clear_exception(context);
  if (make) g_object_unref(make);
  if (proto) g_object_unref(proto);
  if (forms) g_object_unref(forms);
}

void window_object_cleared_cb(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  if (webkit_frame_is_main_frame(frame)) {
    give_port(context, global, page, frame);
    auto it = own_scripts().find(webkit_web_page_get_id(page));
    if (it != own_scripts().end())
      for (const std::string& source : it->second) {
        JSCValue* value =
            jsc_context_evaluate(context, source.c_str(), static_cast<gssize>(source.size()));
        if (value) g_object_unref(value);
        jsc_context_clear_exception(context);
      }
  }
  wrap_open(context, global, page, frame);
  wrap_submit(context, global, page, frame);
  watch_clicks(page, frame);
  g_object_unref(global);
  g_object_unref(context);
  // A window another page opened keeps the name it was opened with, and the engine would
  // load the opener's next open() of that name into it without asking the web view. Without
  // its name, that request reaches the web view like the first one did.
  if (webkit_frame_is_main_frame(frame))
    if (JSCValue* done = evaluate_in_own_world(frame, "if (opener !== null) name = '';"))
      g_object_unref(done);
}

// A submission that may yet be cancelled; its note goes once, and only if it is not.
struct Submitting {
  GWeakRef page;
  std::string frame_origin;
  bool noted = false;
};

void free_submitting(gpointer data) noexcept {
  auto* submitting = static_cast<Submitting*>(data);
  g_weak_ref_clear(&submitting->page);
  delete submitting;
}

// note(action, method), with what the form says once its submit event has passed.
void note_submit_cb(const char* action, const char* method, gpointer data) noexcept {
  auto* submitting = static_cast<Submitting*>(data);
  if (std::exchange(submitting->noted, true)) return;
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&submitting->page));
  if (!page) return;
  send_note(page, NOTE_SUBMIT,
            g_variant_new("(ssb)", submitting->frame_origin.c_str(), action ? action : "",
                          g_strcmp0(method, "get") == 0));
  g_object_unref(page);
}

// The last listener the submit event meets (the window's, or a shadow root's for a form in a
// shadow tree), added before the event is sent, so after every listener the page already had:
// it notes the submission only when none of them cancelled it. The form's action and method
// are read as the engine reads them then, through the form's own getters (a control named
// "action" or "method" hides the plain properties). The frame's own scripts could change how
// they read, but its note is judged by the frame's origin, which the extension takes.
constexpr std::string_view NOTE_IF_NOT_CANCELLED =
    "(function (form, note, self) {"
    "  const proto = self.HTMLFormElement.prototype;"
    "  const action = Object.getOwnPropertyDescriptor(proto, 'action').get;"
    "  const method = Object.getOwnPropertyDescriptor(proto, 'method').get;"
    "  const root = form.getRootNode();"
    "  (root.host ? root : self).addEventListener('submit', function (event) {"
    "    if (event.target !== form || event.defaultPrevented) return;"
    "    note(String(Reflect.apply(action, form, [])), String(Reflect.apply(method, form, [])));"
    "  }, {once: true});"
    "})";

// Told before the form's submit event (a form submitted to a new window is never told to
// "will-submit-form"); form.submit() tells nothing. A note must wait for the event's end: one
// left by a submission the page cancelled would vouch for another frame's next form request.
void will_send_submit_event_cb(WebKitWebFormManager*, JSCValue* form, WebKitFrame* source,
                               WebKitFrame*, gpointer data) noexcept {
  JSCContext* context = jsc_value_get_context(form);
  JSCValue* make = jsc_context_evaluate(context, NOTE_IF_NOT_CANCELLED.data(),
                                        static_cast<gssize>(NOTE_IF_NOT_CANCELLED.size()));
  if (make && jsc_value_is_function(make)) {
    auto* submitting = new Submitting{};
    g_weak_ref_init(&submitting->page, data);
    submitting->frame_origin = frame_origin(source);
    JSCValue* note =
        jsc_value_new_function(context, "note", G_CALLBACK(note_submit_cb), submitting,
                               free_submitting, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* args[] = {form, note, global};
    JSCValue* result = jsc_value_function_callv(make, 3, args);
    if (result) g_object_unref(result);
    g_object_unref(global);
    g_object_unref(note);
  }
  jsc_context_clear_exception(context);
  if (make) g_object_unref(make);
}

void page_created_cb(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_signal_connect(page, "user-message-received", G_CALLBACK(page_message_cb), nullptr);
  g_signal_connect_object(webkit_web_page_get_form_manager(page, nullptr), "will-send-submit-event",
                          G_CALLBACK(will_send_submit_event_cb), page, GConnectFlags(0));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  auto* init = const_cast<GVariant*>(data);
  if (init && g_variant_is_of_type(init, G_VARIANT_TYPE("a(tas)"))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, init);
    guint64 page_id = 0;
    GVariantIter* scripts = nullptr;
    while (g_variant_iter_next(&iter, "(tas)", &page_id, &scripts)) {
      const char* source = nullptr;
      while (g_variant_iter_next(scripts, "&s", &source)) own_scripts()[page_id].push_back(source);
      g_variant_iter_free(scripts);
    }
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created_cb), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(window_object_cleared_cb), nullptr);
}
