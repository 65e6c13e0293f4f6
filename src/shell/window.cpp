/*
 * Builds a GTK toplevel window holding a WebKit web view and routes the engine's and the window's
 * signals into the hooks a WindowBuilder supplies. Window::create moves the builder's hooks into
 * the window, makes a new or related web view, sets up the GTK window and connects every signal
 * with its own weak handle, so a signal that fires after the Window is gone does nothing. The
 * WindowSignals handlers turn engine objects into Navigation, NewWindowRequest, PermissionRequest
 * and RunEvent values, keep per-window state (top_frame_loading_, requesting_, capture_granted_,
 * minimized_, destroyed_), and pass any exception to panic. Public methods that may be called from
 * other threads go through on_main, query or with_webview, which run the GTK work on the main
 * thread and skip it once the window is destroyed.
 */
#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>

#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/gobject.h"
#include "shell/page_extension_host.h"
#include "shell/panic.h"

namespace halvane {
namespace {

using WeakWindow = std::weak_ptr<Window>;

// GLib calls this when it drops a connection, on disconnect or when the instance is finalised, so
// each heap WeakWindow that connect made is deleted exactly once; the closure argument is unused.
void free_weak_window(gpointer data, GClosure*) { delete static_cast<WeakWindow*>(data); }

// Connects a handler whose data is a weak handle on the window, freed with the connection.
template <typename Handler>
void connect(gpointer instance, const char* signal, Handler handler,
             const std::shared_ptr<Window>& window) {
  // Each connection gets its own WeakWindow, because each destroy notify deletes one. The handle
  // is weak so a connection never keeps the Window alive.
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new WeakWindow(window),
                        free_weak_window, GConnectFlags(0));
}

// Returns null once the last shared owner of the Window is gone, which is why every handler checks
// the result before using it.
std::shared_ptr<Window> lock(gpointer data) { return static_cast<WeakWindow*>(data)->lock(); }

// Returns null when there are no pixels or a dimension is zero, and the caller then sets no icon.
// The rowstride is width * 4 because the data is 8-bit RGBA with alpha, and with a null destroy
// function the pixbuf never frees the pixels.
GdkPixbuf* icon_pixbuf(const Image& icon) {
  if (!icon.rgba || !icon.width || !icon.height) return nullptr;
  // The pixels are borrowed read-only data: GDK only reads them.
  return gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                  static_cast<int>(icon.width), static_cast<int>(icon.height),
                                  static_cast<int>(icon.width * 4), nullptr, nullptr);
}

}  // namespace

// GTK and WebKit signal handlers of a window. None lets an exception escape into C.
struct WindowSignals {
  // Returning FALSE leaves the decision to the engine's default handling; TRUE means this handler
  // has already ignored the request. The order matters: new-window links first, then the frame
  // note, then the window's hook, then the app's navigation plugins.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) noexcept {
    try {
      auto window = lock(data);
      // If the window is already gone, the engine decides alone.
      if (!window) return FALSE;
      // A new-window action goes on to the "create" signal, where the window's new-window
      // handler decides; the engine never opens a window by itself.
      if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      // A link the user asks to open in a new window (middle button, Ctrl) is a request for
      // one, decided like any other; it never replaces the page.
      if (window->on_new_window_ && asks_for_new_window(action)) {
        // The decision is ignored before the new window is asked for, so the current page never
        // navigates to the link, whatever the hook answers.
        webkit_policy_decision_ignore(decision);
        open_link_in_new_window(*window, action);
        return TRUE;
      }
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = webkit_uri_request_get_uri(request);
      // A form submission, or a clicked link, that navigates this view's own frames opens no
      // window.
      note_navigation(window->requesting_, uri ? uri : "");
      // The second field is true only for an action with no user gesture whose type is OTHER. A
      // script assigning a location from a timer gives true, and a clicked link gives false. The
      // fourth field copies top_frame_loading_, which load_changed keeps.
      Navigation navigation{
          uri ? uri : "",
          !webkit_navigation_action_is_user_gesture(action) &&
              webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER,
          webkit_navigation_action_is_redirect(action) != FALSE, window->top_frame_loading_,
          referrer_of(request)};
      // An absent hook allows. The plugins are asked only when the hook allowed, so a refusal by
      // the hook is final and the plugins never see the URL.
      bool allow = !window->on_navigation_ || window->on_navigation_(*window, navigation);
      if (allow) allow = window->app().ask_navigation_plugins(*window, navigation.url);
      // FALSE lets the engine apply its default decision to an allowed navigation.
      if (allow) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    } catch (const std::exception& e) {
      // No exception from a hook or a plugin crosses back into the C signal emitter.
      panic(std::string("navigation handler failed: ") + e.what());
    }
  }

  // The handler's window is answered to the engine, which loads the request into it. Trust
  // goes by the document that asked, as the engine tells it.
  static GtkWidget* create_view(WebKitWebView*, WebKitNavigationAction* action,
                                gpointer data) noexcept {
    // The exception handler ends in panic; every path that is not answered returns nullptr, which
    // refuses the window.
    try {
      auto window = lock(data);
      // Without a new-window hook the create signal never yields a window.
      if (!window || !window->on_new_window_) return nullptr;
      NewWindowAnswer answer =
          window->on_new_window_(*window, new_window_request(*window, action, cause_of(action)));
      // An answered window whose webview() is null counts as a refusal.
      if (answer.window && answer.window->webview()) return GTK_WIDGET(answer.window->webview());
    } catch (const std::exception& e) {
      panic(std::string("new-window handler failed: ") + e.what());
    }
    return nullptr;
  }

  // The engine's OTHER type is taken to be a script's request. Form submission and resubmission
  // both count as Form, and every other type, such as back/forward or reload, falls to Other.
  static NewWindowCause cause_of(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
      case WEBKIT_NAVIGATION_TYPE_OTHER:
        return NewWindowCause::Script;
      case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return NewWindowCause::Form;
      case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return NewWindowCause::Link;
      default:
        return NewWindowCause::Other;
    }
  }

  // The Referer the engine set on a request, from the document that made it.
  static std::optional<std::string> referrer_of(WebKitURIRequest* request) {
    // A missing header set, a missing Referer or an empty value all give none, so an empty header
    // never counts as a referrer.
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request))
      if (const char* value = soup_message_headers_get_one(headers, "Referer"))
        if (*value) return std::string(value);
    return std::nullopt;
  }

  // The URL is "" when the engine gives none, and the opener is held as a shared pointer to this
  // window. frame_url is then looked up in the notes the page extension left in requesting_,
  // matched by cause, target URL and Referer.
  static NewWindowRequest new_window_request(Window& window, WebKitNavigationAction* action,
                                             NewWindowCause cause) {
    WebKitURIRequest* engine_request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(engine_request);
    NewWindowRequest request{uri ? uri : "", std::nullopt, std::nullopt, window.shared_from_this(),
                             std::nullopt};
    request.frame_url =
        requesting_document(window.requesting_, cause, request.url, referrer_of(engine_request));
    return request;
  }

  // A link followed with the middle button or with Ctrl held: what a browser opens in a new
  // window.
  static bool asks_for_new_window(WebKitNavigationAction* action) {
    // A middle-click or a Ctrl+click on a link gives true, and a plain left click gives false. A
    // form submitted with Ctrl held gives false, because only link clicks count.
    return webkit_navigation_action_get_navigation_type(action) ==
               WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
           (webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_MIDDLE ||
            (webkit_navigation_action_get_modifiers(action) & GDK_CONTROL_MASK) != 0);
  }

  // The engine opens no window for such a link; a window the handler builds loads it here.
  static void open_link_in_new_window(Window& window, WebKitNavigationAction* action) {
    // decide_policy calls this only when on_new_window_ is set. The request has already been
    // ignored there, so if the hook answers no window, or one without a web view, the link is not
    // opened anywhere.
    NewWindowRequest request = new_window_request(window, action, NewWindowCause::Link);
    NewWindowAnswer answer = window.on_new_window_(window, request);
    if (answer.window && answer.window->webview())
      webkit_web_view_load_uri(answer.window->webview(), request.url.c_str());
  }

  // The page extension's notes about the frames of this view's page.
  static gboolean user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) noexcept {
    // Each payload's GVariant type is checked before it is read, so a message with the wrong shape
    // is never unpacked with the wrong format. Unknown names, and names whose parameters have the
    // wrong type, return FALSE so other handlers may take the message.
    try {
      auto window = lock(data);
      if (!window) return FALSE;
      const std::string_view name = webkit_user_message_get_name(message);
      GVariant* parameters = webkit_user_message_get_parameters(message);
      const bool text = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING);
      const bool submission =
          parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssb)"));
      const bool pair = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"));
      if (name == NOTE_OPEN_BEGIN && text) {
        note_open_begin(window->requesting_, g_variant_get_string(parameters, nullptr));
      } else if (name == NOTE_OPEN_END) {
        // The end note carries no payload, so its parameters are not checked.
        note_open_end(window->requesting_);
      } else if (name == NOTE_SUBMIT && submission) {
        const char *frame_url = nullptr, *action = nullptr;
        gboolean get = FALSE;
        // The "&s" formats borrow the strings from the message's parameters instead of copying
        // them, so the pointers are valid only while the message lives.
        g_variant_get(parameters, "(&s&sb)", &frame_url, &action, &get);
        note_submit(window->requesting_, frame_url, action, get);
      } else if (name == NOTE_CLICK && pair) {
        const char *frame_origin = nullptr, *href = nullptr;
        g_variant_get(parameters, "(&s&s)", &frame_origin, &href);
        note_click(window->requesting_, frame_origin, href);
      } else {
        return FALSE;
      }
      return TRUE;
    } catch (const std::exception& e) {
      panic(std::string("page extension note failed: ") + e.what());
    }
  }

  // Whether the top frame has a load under way that has not committed: the engine tells of
  // the top frame's loads only.
  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
    // STARTED and REDIRECTED set the flag, and COMMITTED and FINISHED clear it. A load that
    // starts, redirects and then commits reads true, true, false.
    if (auto window = lock(data))
      window->top_frame_loading_ = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
  }

  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, const char*, GError*,
                              gpointer data) noexcept {
    // A failed load clears the flag too. FALSE lets other handlers and the engine's own failure
    // handling run.
    if (auto window = lock(data)) window->top_frame_loading_ = false;
    return FALSE;
  }

  // The notes in requesting_ came from the process that has ended, so they are dropped, and no
  // top-frame load goes on. CRASHED maps to Crashed, EXCEEDED_MEMORY_LIMIT maps to MemoryLimit,
  // and any other reason maps to Terminated.
  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer data) noexcept {
    try {
      auto window = lock(data);
      if (!window) return;
      forget_requesting_frames(window->requesting_);
      window->top_frame_loading_ = false;
      // On exit the program ends the web processes itself.
      if (window->app().exiting() || !window->on_web_process_ended_) return;
      window->on_web_process_ended_(*window, reason == WEBKIT_WEB_PROCESS_CRASHED
                                                 ? WebProcessEnd::Crashed
                                             : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                 ? WebProcessEnd::MemoryLimit
                                                 : WebProcessEnd::Terminated);
    } catch (const std::exception& e) {
      panic(std::string("web process handler failed: ") + e.what());
    }
  }

  // A request of a type not listed below keeps the default-constructed type. The hook is reached
  // only through answer_permission_request, via the lambda. Each Allow for Microphone or Camera is
  // remembered in capture_granted_ so that uri_changed can ask again later.
  static gboolean permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                     gpointer data) noexcept {
    try {
      auto window = lock(data);
      if (!window || !window->on_permission_) return FALSE;
      PermissionRequest described;
      if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        described.type = PermissionRequest::Type::UserMedia;
        described.audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
        described.video = webkit_user_media_permission_is_for_video_device(media) != FALSE;
      } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        described.type = PermissionRequest::Type::Geolocation;
      } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        described.type = PermissionRequest::Type::Notification;
      } else if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
        described.type = PermissionRequest::Type::PointerLock;
      }
      PermissionVerdict verdict =
          answer_permission_request(described, [&](PermissionRequestKind kind) {
            PermissionVerdict v = window->on_permission_(*window, kind);
            if (v == PermissionVerdict::Allow) {
              if (kind == PermissionRequestKind::Microphone)
                window->capture_granted_.microphone = true;
              if (kind == PermissionRequestKind::Camera) window->capture_granted_.camera = true;
            }
            return v;
          });
      // EngineDefault falls through to FALSE, which leaves the request to the engine's own
      // handling.
      switch (verdict) {
        case PermissionVerdict::Allow:
          webkit_permission_request_allow(request);
          return TRUE;
        case PermissionVerdict::Deny:
          webkit_permission_request_deny(request);
          return TRUE;
        case PermissionVerdict::EngineDefault:
          break;
      }
    } catch (const std::exception& e) {
      panic(std::string("permission handler failed: ") + e.what());
    }
    return FALSE;
  }

  // A page with no title is reported as "".
  static void title_changed(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
    try {
      auto window = lock(data);
      if (!window || !window->on_title_changed_) return;
      const char* title = webkit_web_view_get_title(view);
      window->on_title_changed_(*window, title ? title : "");
    } catch (const std::exception& e) {
      panic(std::string("title handler failed: ") + e.what());
    }
  }

  // The engine keeps a granted capture device for the page's origin across later loads and
  // history changes and stops asking. Asking the hook again whenever the URL changes, and
  // stopping the device where it would no longer be allowed, makes the engine drop what it
  // kept, so every request is decided by the page shown at the time.
  static void uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
    try {
      auto window = lock(data);
      if (!window || !window->on_permission_) return;
      auto& granted = window->capture_granted_;
      // Only devices granted through this window are asked about again. Any answer but Allow,
      // EngineDefault included, clears the mark and stops the device. For example, moving from a
      // page allowed the microphone to one the hook denies sets the microphone capture state to
      // NONE.
      if (granted.microphone &&
          window->on_permission_(*window, PermissionRequestKind::Microphone) !=
              PermissionVerdict::Allow) {
        granted.microphone = false;
        webkit_web_view_set_microphone_capture_state(view, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
      }
      if (granted.camera && window->on_permission_(*window, PermissionRequestKind::Camera) !=
                                PermissionVerdict::Allow) {
        granted.camera = false;
        webkit_web_view_set_camera_capture_state(view, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
      }
    } catch (const std::exception& e) {
      panic(std::string("permission handler failed: ") + e.what());
    }
  }

  // App listeners get a pointer to the local flag and may set it while window_event runs; the
  // pointer is not valid after that. TRUE stops GTK from going on to destroy the window.
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    try {
      auto window = lock(data);
      if (!window) return FALSE;
      bool prevented = false;
      RunEvent event{RunEventKind::WindowCloseRequested, window->label_};
      event.close_prevented = &prevented;
      window->app().window_event(event);
      return prevented ? TRUE : FALSE;
    } catch (const std::exception& e) {
      panic(std::string("close handler failed: ") + e.what());
    }
  }

  // Focus-in and focus-out share this handler, and event->in tells them apart. FALSE lets the
  // event go on to GTK's own handlers.
  static gboolean focus_changed(GtkWidget*, GdkEventFocus* event, gpointer data) noexcept {
    try {
      if (auto window = lock(data)) {
        RunEvent e{RunEventKind::WindowFocused, window->label_};
        e.focused = event->in != 0;
        window->app().window_event(e);
      }
    } catch (const std::exception& e) {
      panic(std::string("focus handler failed: ") + e.what());
    }
    return FALSE;
  }

  // is_minimized reads this cached flag instead of asking GDK, so every window-state event updates
  // it.
  static gboolean state_changed(GtkWidget*, GdkEventWindowState* event, gpointer data) noexcept {
    if (auto window = lock(data))
      window->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }

  // The destroyed_ guard makes a repeated destroy a no-op. The pointers are cleared first, so
  // on_main, query and with_webview skip any work queued after this. The app forgets the window
  // before listeners hear of its destruction.
  static void destroyed(GtkWidget*, gpointer data) noexcept {
    try {
      auto window = lock(data);
      if (!window || window->destroyed_) return;
      window->destroyed_ = true;
      window->window_ = nullptr;
      window->webview_ = nullptr;
      window->app().forget_window(window->label_);
      window->app().window_event(RunEvent{RunEventKind::WindowDestroyed, window->label_});
    } catch (const std::exception& e) {
      panic(std::string("destroy handler failed: ") + e.what());
    }
  }
};

WindowBuilder WindowBuilder::from_config(const WindowSettings& settings) {
  WindowBuilder b;
  b.settings = settings;
  return b;
}

Window::Window(App& app, std::string label) : app_(app), label_(std::move(label)) {}

Window::~Window() = default;

// The job holds a shared pointer, so the Window, and with it the lambdas that capture this, lives
// until the job has run. destroyed_ and window_ are checked when the job runs, not when it is
// queued. On the main thread the job runs at once, before on_main returns.
template <typename F>
void Window::on_main(F f) {
  auto self = shared_from_this();
  auto job = [self, f = std::move(f)]() mutable {
    if (!self->destroyed_ && self->window_) f();
  };
  if (App::on_main_thread())
    job();
  else
    App::run_on_main_thread(std::move(job));
}

// Blocks the calling thread until the main thread has run f. On the main thread, f runs directly,
// because waiting for its own queue would never end. After destruction it returns T{}: false for
// the bools and "" for the URL.
template <typename T, typename F>
T Window::query(F f) {
  if (App::on_main_thread()) return destroyed_ ? T{} : f();
  auto promise = std::make_shared<std::promise<T>>();
  auto self = shared_from_this();
  App::run_on_main_thread([self, promise, f = std::move(f)]() mutable {
    promise->set_value(self->destroyed_ ? T{} : f());
  });
  return promise->get_future().get();
}

// The hooks are moved in first, and the page scripts are checked before any widget exists, so an
// error return leaves no GTK window behind.
Status Window::create(WindowBuilder builder) {
  const WindowSettings& s = builder.settings;
  on_navigation_ = std::move(builder.on_navigation);
  on_new_window_ = std::move(builder.on_new_window);
  on_permission_ = std::move(builder.on_permission);
  on_title_changed_ = std::move(builder.on_title_changed);
  on_download_ = std::move(builder.on_download);
  on_web_process_ended_ = std::move(builder.on_web_process_ended);

  std::vector<std::string> own_scripts;
  for (const auto& script : builder.page_scripts) {
    // A single all-frames script rejects the whole build.
    if (!script.top_frame_only) return Error{"a web view's own page scripts run in its top frame"};
    own_scripts.push_back(script.source);
  }
  // A related view may not add scripts of its own, and fails if its opener's web view has already
  // been cleared by destruction.
  if (builder.opener) {
    WebKitWebView* related = builder.opener->webview();
    if (!related) return Error{"the opener of " + label_ + " has gone"};
    if (!own_scripts.empty())
      return Error{"a related web view runs its opener's page scripts and no others"};
    // The engine gives it the opener's web process, settings and content manager, whose
    // bridge and plugin scripts are in place already.
    webview_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related));
  } else {
    // A new view gets a fresh content manager with the bridge script, then the app's plugin
    // scripts in order, all injected at document start.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    attach_bridge(content);  // its script goes first: the others may use it
    for (const auto& script : app_.plugin_page_scripts()) {
      WebKitUserScript* user_script =
          webkit_user_script_new(script.source.c_str(),
                                 script.top_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                       : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }
    // Only an unrelated view is built with the app's web context; a related view takes its
    // opener's.
    webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                            "user-content-manager", content, nullptr));
    g_object_unref(content);  // the web view holds it
    // Set before the first load: a related view would share anything in the content manager.
    if (!own_scripts.empty())
      set_own_page_scripts(app_.web_context(), webkit_web_view_get_page_id(webview_),
                           std::move(own_scripts));
  }
  watch_bridge_documents(*this);  // before anything loads

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (GtkApplication* gtk_app = GTK_APPLICATION(g_application_get_default()))
    gtk_window_set_application(window_, gtk_app);
  gtk_window_set_title(window_, s.title.c_str());
  gtk_window_set_default_size(window_, s.width, s.height);
  // The size hints are set only when a minimum is configured; the minimum that is not configured
  // is 0.
  if (s.min_width || s.min_height) {
    GdkGeometry hints{};
    hints.min_width = s.min_width.value_or(0);
    hints.min_height = s.min_height.value_or(0);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (s.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // An explicit position is applied after any centring request.
  if (builder.position) gtk_window_move(window_, builder.position->first, builder.position->second);
  gtk_window_set_resizable(window_, s.resizable);
  gtk_window_set_decorated(window_, s.decorations);
  // gtk_window_set_icon takes its own reference, so the one from icon_pixbuf is released straight
  // away.
  if (GdkPixbuf* icon = icon_pixbuf(app_.context().default_window_icon)) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_));

  // The signals are connected after both widgets exist and before the first load, so decide-policy
  // already sees the initial navigation.
  auto self = shared_from_this();
  connect(webview_, "decide-policy", WindowSignals::decide_policy, self);
  connect(webview_, "create", WindowSignals::create_view, self);
  connect(webview_, "load-changed", WindowSignals::load_changed, self);
  connect(webview_, "load-failed", WindowSignals::load_failed, self);
  connect(webview_, "permission-request", WindowSignals::permission_request, self);
  connect(webview_, "notify::title", WindowSignals::title_changed, self);
  connect(webview_, "notify::uri", WindowSignals::uri_changed, self);
  connect(webview_, "user-message-received", WindowSignals::user_message, self);
  connect(webview_, "web-process-terminated", WindowSignals::web_process_terminated, self);
  connect(window_, "delete-event", WindowSignals::delete_event, self);
  connect(window_, "focus-in-event", WindowSignals::focus_changed, self);
  connect(window_, "focus-out-event", WindowSignals::focus_changed, self);
  connect(window_, "window-state-event", WindowSignals::state_changed, self);
  connect(window_, "destroy", WindowSignals::destroyed, self);

  if (!s.url.empty()) webkit_web_view_load_uri(webview_, s.url.c_str());
  // The web view is always shown. The toplevel is shown only when it is visible, and presented
  // only when it is also to be focused.
  gtk_widget_show(GTK_WIDGET(webview_));
  if (s.visible) {
    gtk_widget_show(GTK_WIDGET(window_));
    if (s.focus) gtk_window_present(window_);
  }
  return Status::success();
}

// The commands below are queued on the main thread and return at once. They do nothing if the
// window has been destroyed by the time they run.
void Window::show() {
  on_main([this] { gtk_widget_show(GTK_WIDGET(window_)); });
}
void Window::hide() {
  on_main([this] { gtk_widget_hide(GTK_WIDGET(window_)); });
}
void Window::minimize() {
  on_main([this] { gtk_window_iconify(window_); });
}
void Window::unminimize() {
  on_main([this] { gtk_window_deiconify(window_); });
}
void Window::set_focus() {
  on_main([this] { gtk_window_present(window_); });
}
// gtk_window_close emits delete-event, so close passes through delete_event and can be prevented;
// destroy skips that step.
void Window::close() {
  on_main([this] { gtk_window_close(window_); });
}
void Window::destroy() {
  on_main([this] { gtk_widget_destroy(GTK_WIDGET(window_)); });
}
void Window::request_user_attention() {
  on_main([this] { gtk_window_set_urgency_hint(window_, TRUE); });
}
void Window::cancel_user_attention() {
  on_main([this] { gtk_window_set_urgency_hint(window_, FALSE); });
}
void Window::set_title(std::string title) {
  on_main([this, title = std::move(title)] { gtk_window_set_title(window_, title.c_str()); });
}
void Window::navigate(std::string url) {
  on_main([this, url = std::move(url)] { webkit_web_view_load_uri(webview_, url.c_str()); });
}

// These getters block until the main thread answers. They return false or "" once the window is
// destroyed.
bool Window::is_focused() {
  return query<bool>([this] { return gtk_window_is_active(window_) != FALSE; });
}
bool Window::is_visible() {
  return query<bool>([this] { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; });
}
// The value comes from state_changed, not from GDK.
bool Window::is_minimized() {
  return query<bool>([this] { return minimized_; });
}
std::string Window::url() {
  return query<std::string>([this] {
    const char* uri = webkit_web_view_get_uri(webview_);
    return std::string(uri ? uri : "");
  });
}

namespace {

// Boxes the callback so it can pass through the gpointer of the async call.
struct EvalCall {
  std::function<void(Result<std::string>)> done;
};

// The unique_ptr owns the call, so it is freed on every path, the early return included. A result
// comes back as JSON text, for example "2" for the script "1+1", or "null" when conversion yields
// nothing. A failure passes the engine's error message to done.
void eval_finished(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  try {
    if (!value) {
      GErrorPtr owned(error);
      if (call->done) call->done(Error{error ? error->message : "script failed"});
      return;
    }
    GCharPtr json(jsc_value_to_json(value, 0));
    g_object_unref(value);
    if (call->done) call->done(std::string(json ? json.get() : "null"));
  } catch (const std::exception& e) {
    panic(std::string("script result handler failed: ") + e.what());
  }
}

}  // namespace

// If the window is destroyed before the queued job runs, the script is never evaluated and done is
// never called.
void Window::eval(std::string script, std::function<void(Result<std::string>)> done) {
  on_main([this, script = std::move(script), done = std::move(done)]() mutable {
    webkit_web_view_evaluate_javascript(webview_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        eval_finished, new EvalCall{std::move(done)});
  });
}

namespace {

// The window is held weakly so that a pending reply does not keep the Window alive.
struct EmbeddedAsk {
  std::weak_ptr<Window> window;
  std::function<void(bool)> done;
};

}  // namespace

struct EmbeddedAnswer {
  // The error is only freed. Missing replies, errors and non-boolean payloads all leave embedded
  // true, so only an explicit false gives false.
  static void received(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<EmbeddedAsk> ask(static_cast<EmbeddedAsk*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error) g_error_free(error);
    // Anything but a plain "no" counts as a frame's.
    bool embedded = true;
    GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN))
      embedded = g_variant_get_boolean(parameters) != FALSE;
    if (reply) g_object_unref(reply);
    try {
      auto window = ask->window.lock();
      // If the window is gone, done is never called.
      if (!window) return;
      // The pending count is lowered before done runs, so done may ask again without hitting the
      // limit.
      window->embedded_asks_ -= 1;
      ask->done(embedded);
    } catch (const std::exception& e) {
      panic(std::string("embedded-frame answer failed: ") + e.what());
    }
  }
};

// With no web view, or with MAX_EMBEDDED_ASKS replies already pending, the answer is true, the
// same as a failed reply. That answer is posted to the main thread, so done never runs inside this
// call.
void Window::ask_embedded(std::string url, std::function<void(bool)> done) {
  if (!webview_ || embedded_asks_ >= MAX_EMBEDDED_ASKS) {
    App::run_on_main_thread([done = std::move(done)] { done(true); });
    return;
  }
  embedded_asks_ += 1;
  webkit_web_view_send_message_to_page(
      webview_,
      webkit_user_message_new(std::string(ASK_EMBEDDED).c_str(), g_variant_new_string(url.c_str())),
      nullptr, EmbeddedAnswer::received, new EmbeddedAsk{weak_from_this(), std::move(done)});
}

// Fails at once if the window is already destroyed. Otherwise the job is always queued, even on
// the main thread, so success means it was queued, not that it ran. The job is skipped if the
// window is destroyed or has no web view when it runs.
Status Window::with_webview(std::function<void(WebKitWebView*, GtkWindow*)> job) {
  if (destroyed_) return Error{"the window is gone"};
  auto self = shared_from_this();
  App::run_on_main_thread([self, job = std::move(job)] {
    if (!self->destroyed_ && self->webview_) job(self->webview_, self->window_);
  });
  return Status::success();
}

}  // namespace halvane
