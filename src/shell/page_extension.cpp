// The page extension: the shell's module in every web process. The engine tells it, and only
// it, which frame does what; it passes that on and keeps it small, since it runs for every
// document of every frame.
//
// - A web view's own page scripts (the initialisation data: page ids and their scripts) run in
//   the top frame of that page only, at the start of every document. A related web view
//   shares its opener's content manager, so scripts that must stay out of it cannot go there.
// - window.open of every frame is wrapped: around the engine's own open, the web view hears
//   which frame's document calls it (the engine's `create` signal does not say).
// - A form submission tells the web view which frame's document submits, and where to.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "shell/page_extension_rules.h"

namespace {

using halvane::NOTE_OPEN_BEGIN;
using halvane::NOTE_OPEN_END;
using halvane::NOTE_SUBMIT;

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

struct WrappedOpen {
  GWeakRef page;
  GWeakRef frame;
  JSCValue* original;
};

void free_wrapped_open(gpointer data) noexcept {
  auto* open = static_cast<WrappedOpen*>(data);
  g_weak_ref_clear(&open->page);
  g_weak_ref_clear(&open->frame);
  g_object_unref(open->original);
  delete open;
}

JSCValue* wrapped_open_cb(GPtrArray* args, gpointer data) noexcept {
  auto* open = static_cast<WrappedOpen*>(data);
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&open->page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&open->frame));
  // The frame's document as the engine has it now, whatever the page did to its globals.
  const char* uri = frame ? webkit_frame_get_uri(frame) : nullptr;
  if (page) send_note(page, NOTE_OPEN_BEGIN, g_variant_new_string(uri ? uri : ""));
  JSCValue* result = jsc_value_function_callv(open->original, args->len,
                                              reinterpret_cast<JSCValue**>(args->pdata));
  if (page) send_note(page, NOTE_OPEN_END, nullptr);
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
  return result;
}

void wrap_open(JSCContext* context, JSCValue* global, WebKitWebPage* page, WebKitFrame* frame) {
  JSCValue* original = jsc_value_object_get_property(global, "open");
  if (!original || !jsc_value_is_function(original)) {
    if (original) g_object_unref(original);
    return;
  }
  auto* open = new WrappedOpen{};
  g_weak_ref_init(&open->page, page);
  g_weak_ref_init(&open->frame, frame);
  open->original = original;
  JSCValue* wrapper = jsc_value_new_function_variadic(context, "open", G_CALLBACK(wrapped_open_cb),
                                                      open, free_wrapped_open, JSC_TYPE_VALUE);
  jsc_value_object_set_property(global, "open", wrapper);
  g_object_unref(wrapper);
}

void window_object_cleared_cb(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  if (webkit_frame_is_main_frame(frame)) {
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
  g_object_unref(global);
  g_object_unref(context);
}

// Told before the form's submit event (a form submitted to a new window is never told to
// "will-submit-form"); form.submit() tells nothing.
void will_send_submit_event_cb(WebKitWebFormManager*, JSCValue* form, WebKitFrame* source,
                               WebKitFrame*, gpointer data) noexcept {
  const char* uri = webkit_frame_get_uri(source);
  // The form's own frame reads its action: only a page of that frame's origin could have
  // changed how it reads, and such a frame is judged by its own URL anyway.
  JSCValue* action = jsc_value_object_get_property(form, "action");
  char* action_text = action && jsc_value_is_string(action) ? jsc_value_to_string(action) : nullptr;
  send_note(static_cast<WebKitWebPage*>(data), NOTE_SUBMIT,
            g_variant_new("(ss)", uri ? uri : "", action_text ? action_text : ""));
  g_free(action_text);
  if (action) g_object_unref(action);
}

void page_created_cb(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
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
