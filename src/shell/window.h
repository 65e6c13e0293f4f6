// A window of the shell: one GTK window holding one WebKit web view, addressed by label.
// Operations may be called from any thread; off the main thread they are forwarded to it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/download.h"
#include "shell/page_extension_rules.h"
#include "shell/permissions.h"
#include "shell/result.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace halvane {

class App;
class Window;

struct PageScript {
  std::string source;
  bool top_frame_only = true;
};

// A page's request for a new window (window.open, a link or form targeting a new window, a
// link the user opens in a new window).
struct NewWindowRequest {
  std::string url;
  std::optional<std::pair<double, double>> size;      // logical width and height
  std::optional<std::pair<double, double>> position;  // logical x and y
  std::shared_ptr<Window> opener;
  // The document that made the request, as a URL or an origin (`requesting_document`); none
  // when nothing the engine said tells it.
  std::optional<std::string> frame_url;
};

// The answer to a new-window request: no window (the page's window.open gets null), or a
// window of the shell built with the opener (its web view the engine's related view), which
// the engine is handed and loads the request into: window.open returns it, POST bodies and
// blob URLs arrive. The engine never opens a window of its own.
struct NewWindowAnswer {
  std::shared_ptr<Window> window;

  static NewWindowAnswer deny() { return {}; }
  static NewWindowAnswer create(std::shared_ptr<Window> w) { return {std::move(w)}; }
};

// A navigation the engine asks a web view about.
struct Navigation {
  std::string url;
  // No user's gesture started it, and it is no link, form, reload or history step: a frame
  // loading its source, a script moving a frame or the page, a refresh. The engine does not say
  // which frame it is for; `Window::ask_embedded` asks the page.
  bool unrequested = false;
  // A server's redirect of a navigation the view went on with. The engine asks about it without
  // the URL the navigation began with.
  bool redirect = false;
  // The top frame has a load under way that has not committed yet: the engine stops its
  // frames' loads when such a load starts, so a redirect then is most likely the top frame's.
  bool top_frame_loading = false;
  // The request's Referer as the engine computed it from the document that started the
  // navigation (a page cannot set it); none when that document sends none.
  std::optional<std::string> referrer;
};

// Why a web view's web process ended while the program runs.
enum class WebProcessEnd { Crashed, MemoryLimit, Terminated };

struct WindowBuilder {
  WindowSettings settings;
  // This web view's own page scripts, run by the page extension in its top frame only, at the
  // start of every document, before the bridge script: `__HALVANE__` shows nothing yet while
  // they run. A web view with an opener may have none.
  std::vector<PageScript> page_scripts;
  // The web view's own navigation handler, asked before the plugins; false cancels.
  std::function<bool(Window&, const Navigation&)> on_navigation;
  // Asked for every new-window request of the page; without one every request is denied.
  std::function<NewWindowAnswer(Window& opener, const NewWindowRequest&)> on_new_window;
  // Asked for the page's permission requests; without one the engine's defaults apply.
  std::function<PermissionVerdict(Window&, PermissionRequestKind)> on_permission;
  // Told the page's document title whenever it changes.
  std::function<void(Window&, const std::string& title)> on_title_changed;
  // A window opened for a page of this one: the new web view is the engine's related view of
  // the opener's. It shares the opener's web process, settings and content manager (the bridge
  // script and the plugins' page scripts: the bridge tells the views apart by their
  // documents' tokens), but not the opener's own page scripts.
  std::shared_ptr<Window> opener;
  std::optional<std::pair<int, int>> position;  // logical x and y
  // Sees this web view's downloads; without one, downloads are saved without events.
  DownloadHandler on_download;
  // Told when the web process of the web view ends while the program runs (not while it
  // exits); the view stays empty until it loads something again.
  std::function<void(Window&, WebProcessEnd)> on_web_process_ended;

  static WindowBuilder from_config(const WindowSettings& settings);
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  Window(App& app, std::string label);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  App& app() const { return app_; }

  void show();
  void hide();
  void minimize();
  void unminimize();
  void set_focus();
  void close();                   // as if the user closed it: run events may prevent it
  void destroy();                 // closes without asking
  void request_user_attention();  // informational: an urgency hint
  void cancel_user_attention();
  void set_title(std::string title);
  void navigate(std::string url);

  // Queries; off the main thread they wait for the main thread's answer.
  bool is_focused();
  bool is_visible();
  bool is_minimized();
  std::string url();

  // Runs a script in the top frame of the page; the callback (main thread) gets the result
  // as JSON text or the error. The callback may be empty.
  void eval(std::string script, std::function<void(Result<std::string>)> done = nullptr);

  // Asks the page whether a navigation of `url` is an embedded frame's: whether a frame element
  // of the top document, or of a frame of its own origin in it, has that URL as its source.
  // `done` gets true for a frame's, and also whenever the page cannot tell (no page extension,
  // no answer, too many questions under way), so a caller that acts only on false fails
  // closed. Main thread only; `done` runs later on the main thread.
  void ask_embedded(std::string url, std::function<void(bool embedded)> done);

  // Queues a job on the native web view and window; it runs later on the main thread.
  Status with_webview(std::function<void(WebKitWebView*, GtkWindow*)> job);

  // Main thread only.
  WebKitWebView* webview() const { return webview_; }
  GtkWindow* gtk_window() const { return window_; }
  DownloadHandler* download_handler() { return &on_download_; }

  // Used by App::build_window.
  Status create(WindowBuilder builder);

 private:
  template <typename F>
  void on_main(F f);
  template <typename T, typename F>
  T query(F f);

  App& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  std::function<bool(Window&, const Navigation&)> on_navigation_;
  std::function<NewWindowAnswer(Window&, const NewWindowRequest&)> on_new_window_;
  std::function<PermissionVerdict(Window&, PermissionRequestKind)> on_permission_;
  std::function<void(Window&, const std::string&)> on_title_changed_;
  std::function<void(Window&, WebProcessEnd)> on_web_process_ended_;
  struct {
    bool microphone = false;
    bool camera = false;
  } capture_granted_;  // devices the permission hook has allowed since the URL last changed
  DownloadHandler on_download_;
  RequestingFrames requesting_;     // what the page extension said of frames asking for windows
  std::size_t embedded_asks_ = 0;   // ask_embedded questions under way
  bool top_frame_loading_ = false;  // a top-frame load started and has not committed or ended
  bool minimized_ = false;
  bool destroyed_ = false;

  friend struct WindowSignals;
  friend struct EmbeddedAnswer;
};

}  // namespace halvane
