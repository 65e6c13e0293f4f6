#include "windows_linux_page/new_window.h"

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "lib/app_context.h"
#include "lib/lifecycle.h"
#include "linux_desktop/opener.h"
#include "shell/gobject.h"
#include "shell/panic.h"
#include "shell/utf8.h"
#include "windows_linux_page/navigation_policy.h"
#include "windows_linux_page/new_window_policy.h"
#include "windows_linux_page/page_download_handler.h"
#include "windows_linux_page/web_process_end.h"
#include "windows_linux_page/webview_setup.h"

namespace corvenda {
namespace {

using halvane::NewWindowAnswer;
using halvane::NewWindowRequest;
using halvane::Window;

struct CloseData {
  std::weak_ptr<Window> window;
};

void free_close_data(gpointer data, GClosure*) noexcept { delete static_cast<CloseData*>(data); }

gboolean destroy_closed_window(gpointer data) noexcept {
  if (auto window = static_cast<CloseData*>(data)->window.lock()) window->destroy();
  return G_SOURCE_REMOVE;
}

void on_webview_close(WebKitWebView*, gpointer data) noexcept {
  // Destroying the window inside the signal would pull the web view away under its emitter.
  auto* idle_data = new CloseData{static_cast<CloseData*>(data)->window};
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, destroy_closed_window, idle_data,
                  [](gpointer d) { delete static_cast<CloseData*>(d); });
}

bool room_for_child(const halvane::App& app) {
  std::size_t children = 0;
  for (const auto& window : app.windows())
    if (window->label() != MAIN_WINDOW_LABEL) ++children;
  return children < MAX_CHILD_WINDOWS;
}

void show_entity_window(Window& window) {
  window.unminimize();
  window.show();
  window.set_focus();
}

}  // namespace

halvane::WindowBuilder& set_new_window_handler(halvane::WindowBuilder& builder, halvane::App& app) {
  builder.on_new_window = [&app](Window& opener, const NewWindowRequest& request) {
    return handle_new_window(app, opener, request);
  };
  return builder;
}

NewWindowAnswer handle_new_window(halvane::App& app, Window&, const NewWindowRequest& request) {
  namespace act = new_window_action;
  const std::optional<Url> frontend = configured_frontend_url(app.context());
  if (!frontend) return NewWindowAnswer::deny();
  const std::optional<Url> requested = halvane::parse_url(request.url);
  if (!requested) return NewWindowAnswer::deny();  // the engine's own URLs always parse

  // Trust goes by the frame that asked: a foreign frame inside the front end's page is no
  // front end.
  const NewWindowAction action = classify_new_window(request.frame_url, *requested, *frontend);
  if (std::holds_alternative<act::OpenOutside>(action)) {
    open_outside(*requested);
  } else if (std::holds_alternative<act::CallAppMode>(action)) {
    launch_call_app_mode(*requested);
  } else if (const auto* show = std::get_if<act::ShowMain>(&action)) {
    show_main_window(app);
    if (show->url)
      if (auto main = app.get_window(std::string(MAIN_WINDOW_LABEL)))
        main->navigate(show->url->href());
  } else if (const auto* entity = std::get_if<act::AppWindow>(&action)) {
    if (auto existing = app.get_window(entity->label)) {
      show_entity_window(*existing);
      return NewWindowAnswer::deny();
    }
    if (!room_for_child(app)) return NewWindowAnswer::deny();
    if (auto window = create_child_window(app, entity->label, request))
      return NewWindowAnswer::create(std::move(window));
  } else if (std::holds_alternative<act::Popup>(action)) {
    if (!room_for_child(app)) return NewWindowAnswer::deny();
    if (auto window = create_child_window(app, std::nullopt, request))
      return NewWindowAnswer::create(std::move(window));
  }
  return NewWindowAnswer::deny();
}

std::shared_ptr<Window> create_child_window(halvane::App& app,
                                            const std::optional<std::string>& label,
                                            const NewWindowRequest& request) {
  halvane::WindowSettings settings;
  settings.label = label ? *label : popup_label(NEXT_POPUP_NUMBER.fetch_add(1));
  settings.url.clear();  // the engine loads the request into the related view
  settings.title = app.context().package.name;
  if (label) {
    settings.width = APP_WINDOW_SIZE.width;
    settings.height = APP_WINDOW_SIZE.height;
  } else if (request.size) {
    settings.width = static_cast<int>(request.size->first);
    settings.height = static_cast<int>(request.size->second);
  }
  settings.min_width = CHILD_WINDOW_MIN_SIZE.width;
  settings.min_height = CHILD_WINDOW_MIN_SIZE.height;
  settings.drag_drop_enabled = false;

  halvane::WindowBuilder builder = halvane::WindowBuilder::from_config(settings);
  if (request.position)
    builder.position = {static_cast<int>(request.position->first),
                        static_cast<int>(request.position->second)};
  builder.opener = request.opener;
  set_new_window_handler(builder, app);
  builder.on_navigation = [](Window&, const halvane::Navigation& navigation) {
    return child_navigation_policy(navigation.url);
  };
  set_permission_handler(builder, app);
  set_web_process_end_handler(builder, app);
  builder.on_title_changed = on_child_title_changed;
  builder.on_download = child_download_handler;

  auto built = app.build_window(std::move(builder));
  if (!built) return nullptr;
  std::shared_ptr<Window> window = built.value();
  (void)window->with_webview(
      [weak = std::weak_ptr<Window>(window)](WebKitWebView* view, GtkWindow*) {
        if (auto w = weak.lock()) hook_close_signal(*w, view);
      });
  return window;
}

bool child_navigation_policy(const std::string& url) {
  auto parsed = halvane::parse_url(url);
  return !parsed || !open_if_mail_or_tel(*parsed, [](const Url& u) { open_outside(u); });
}

void on_child_title_changed(Window& window, const std::string& title) { window.set_title(title); }

void hook_close_signal(Window& window, WebKitWebView* webview) {
  g_signal_connect_data(webview, "close", G_CALLBACK(on_webview_close),
                        new CloseData{window.weak_from_this()}, free_close_data, GConnectFlags(0));
}

std::optional<std::string> app_mode_command_line(const std::string& browser_commandline,
                                                 const std::string& url) {
  int argc = 0;
  char** argv = nullptr;
  GError* error = nullptr;
  std::vector<std::string> words;
  if (!g_shell_parse_argv(browser_commandline.c_str(), &argc, &argv, &error)) {
    halvane::GErrorPtr owned(error);
    // An empty command line is no error of the parser's kind here: it has no words.
    if (error->domain != G_SHELL_ERROR || error->code != G_SHELL_ERROR_EMPTY_STRING)
      return std::nullopt;
  } else {
    halvane::GStrvPtr owned(argv);
    for (int i = 0; i < argc; ++i) words.push_back(halvane::to_valid_utf8(argv[i]));
  }
  auto app_words = app_mode_words(std::move(words), url);
  if (!app_words) return std::nullopt;
  std::string line;
  for (const std::string& word : *app_words) {
    halvane::GCharPtr quoted(g_shell_quote(word.c_str()));
    if (!line.empty()) line += ' ';
    line += quoted.get();
  }
  return line;
}

GError* launch_app_info(GAppInfo* info, GAppLaunchContext* context) {
  GError* error = nullptr;
  if (!g_app_info_launch(info, nullptr, context, &error)) return error;
  return nullptr;
}

void launch_call_app_mode(const Url& url) {
  const std::string text = url.href();
  auto launched = [&]() -> bool {
    auto browser = halvane::Ref<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme("https"));
    if (!browser) return false;
    const char* id = g_app_info_get_id(browser.get());
    if (!id || !is_chromium_desktop_id(id)) return false;
    const char* commandline = g_app_info_get_commandline(browser.get());
    if (!commandline) return false;
    auto line = app_mode_command_line(commandline, text);
    if (!line) return false;
    GError* error = nullptr;
    auto info = halvane::Ref<GAppInfo>::adopt(g_app_info_create_from_commandline(
        line->c_str(), g_app_info_get_name(browser.get()),
        G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, &error));
    if (!info) {
      g_clear_error(&error);
      return false;
    }
    if (GError* failed = launch_app_info(info.get(), display_launch_context().get())) {
      g_error_free(failed);
      return false;
    }
    return true;
  };
  if (!launched()) open_outside(url);
}

}  // namespace corvenda
