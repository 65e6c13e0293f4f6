/*
 * Runs the shell's built-in "plugin:..." commands for a page's bridge call. run_builtin looks the
 * call's name up in one fixed table and calls its body, which reads its arguments from `call.args`
 * through `arg`/`optional_arg` and gives a JSON reply, an answer already written, or nothing yet.
 * A reply becomes the page's answer through reply_answer, an error through error_answer. Images a
 * page makes are kept in that page's PageResources under ids from one process-wide counter,
 * bounded per page in count and in pixel bytes; `image|from_path` reads its file on a one-thread
 * pool and is finished through `call.later`. Window and web-view queries act on the window named
 * by `label`, else the caller's, and give GTK's logical measures multiplied by the scale factor,
 * so physical pixels.
 */
#include "shell/builtin_commands.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <variant>

#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/command_args.h"
#include "shell/dirs.h"
#include "shell/gobject.h"
#include "shell/paths.h"
#include "shell/shell_version.h"
#include "shell/tasks.h"
#include "shell/window.h"

namespace halvane {
namespace {

using Json = nlohmann::json;
using Reply = nlohmann::ordered_json;
using Outcome = Result<Reply>;

// The command's own name, after "plugin:NAME|", as the argument errors name it.
std::string_view short_name(std::string_view name) {
  // Everything after the first bar, e.g. "plugin:path|join" gives "join"; a name with no bar is
  // returned whole.
  std::size_t bar = name.find('|');
  return bar == std::string_view::npos ? name : name.substr(bar + 1);
}

// Reads the required `key` from the call's arguments with `decode`; the error text names the
// command by its short name, not the full "plugin:..." one.
template <class Decode>
auto arg(const BuiltinCall& call, std::string_view key, Decode decode) {
  return argument(call.args, short_name(call.name), key, decode);
}

// Like arg, but the value inside the Result is itself an optional, which callers test
// (target_window) or default with value_or (event_listen, path_basename).
template <class Decode>
auto optional_arg(const BuiltinCall& call, std::string_view key, Decode decode) {
  return optional_argument(call.args, short_name(call.name), key, decode);
}

// Both take numbers already scaled by the caller; they only shape the {"x","y"} and
// {"width","height"} objects the pages read.
Reply position(int x, int y) { return Reply{{"x", x}, {"y", y}}; }
Reply size(int width, int height) { return Reply{{"width", width}, {"height", height}}; }

// ---- Application ----------------------------------------------------------------------------

Outcome app_version(const BuiltinCall& c) { return Reply(c.app.config().version); }
Outcome app_name(const BuiltinCall& c) { return Reply(c.app.config().product_name); }
Outcome app_identifier(const BuiltinCall& c) { return Reply(c.app.config().identifier); }
// The shell's own version, reached only through the name run_builtin builds from
// SHELL_VERSION_COMMAND, never through the table.
Outcome app_shell_version(const BuiltinCall&) { return Reply(SHELL_VERSION); }

// "other" is no package format a page could act on.
Outcome app_bundle_type(const BuiltinCall& c) {
  const std::string& type = c.app.config().bundle.type;
  // Any other type, "other" or an empty one included, answers null.
  if (type == "deb" || type == "appimage") return Reply(type);
  return Reply(nullptr);
}

// Every window here is a GTK window of its own, so the answer is a constant true.
Outcome app_supports_multiple_windows(const BuiltinCall&) { return Reply(true); }

// Application-level events (a mobile system's back button and the like) never happen on this
// desktop: the listener is accepted and never called.
Outcome app_register_listener(const BuiltinCall& c) {
  // Both arguments are still decoded and their errors returned, although neither value is used.
  auto event = arg(c, "event", as_string);
  if (!event) return Error{event.error()};
  auto handler = arg(c, "handler", as_u64);
  if (!handler) return Error{handler.error()};
  return Reply(nullptr);
}

Outcome app_remove_listener(const BuiltinCall& c) {
  // As for register_listener: `event` and `channelId` are checked and dropped, and the reply is
  // null.
  auto event = arg(c, "event", as_string);
  if (!event) return Error{event.error()};
  auto channel = arg(c, "channelId", as_u64);
  if (!channel) return Error{channel.error()};
  return Reply(nullptr);
}

// ---- Events ---------------------------------------------------------------------------------

Outcome event_listen(const BuiltinCall& c) {
  auto event = arg(c, "event", as_string);
  if (!event) return Error{event.error()};
  auto target = optional_arg(c, "target", as_event_target);
  if (!target) return Error{target.error()};
  auto handler = arg(c, "handler", as_u64);
  if (!handler) return Error{handler.error()};
  // The listener is bound to the caller's window label and page id, with `target` defaulting to
  // EventTarget{} when absent; the reply is the id events.listen gives, or its error.
  auto id = c.events.listen(event.value(), target.value().value_or(EventTarget{}), c.window.label(),
                            c.page.page_id, handler.value());
  if (!id) return Error{id.error()};
  return Reply(id.value());
}

Outcome event_unlisten(const BuiltinCall& c) {
  auto event = arg(c, "event", as_string);
  if (!event) return Error{event.error()};
  auto id = arg(c, "eventId", as_u64);
  if (!id) return Error{id.error()};
  // Scoped to the caller's window label; whatever unlisten does with an unknown id, the reply is
  // null.
  c.events.unlisten(event.value(), id.value(), c.window.label());
  return Reply(nullptr);
}

Outcome send_event(const BuiltinCall& c, const EventTarget& target) {
  auto event = arg(c, "event", as_string);
  if (!event) return Error{event.error()};
  // Stays JSON null when the arguments are no object or have no "payload".
  Json payload;
  if (c.args.is_object())
    if (auto it = c.args.find("payload"); it != c.args.end()) payload = *it;
  // The deliveries emit returns go out to their pages before this call is answered.
  deliver_events(c.app, c.events.emit(event.value(), target, payload));
  return Reply(nullptr);
}

// emit goes to the default EventTarget; emit_to needs an explicit "target" and fails without it.
Outcome event_emit(const BuiltinCall& c) { return send_event(c, EventTarget{}); }

Outcome event_emit_to(const BuiltinCall& c) {
  auto target = arg(c, "target", as_event_target);
  if (!target) return Error{target.error()};
  return send_event(c, target.value());
}

// ---- Images and resources -------------------------------------------------------------------

std::uint32_t next_resource_id() {
  // One counter for the whole process, starting at 1, so ids are unique across every page's
  // images.
  static std::atomic<std::uint32_t> next{1};
  return next++;
}

// Main thread: the page's bounds are judged against the images it holds now, also for an image
// that was read while other calls of the page kept theirs.
Outcome keep_image(PageResources& page, ImageResource image) {
  // The count is checked before the bytes, and both before an id is taken, so a refused image uses
  // up no id.
  if (page.images.size() >= MAX_IMAGES_PER_PAGE)
    return Error{"too many images in this page (at most " + std::to_string(MAX_IMAGES_PER_PAGE) +
                 ")"};
  // A 100x100 image adds 40000 bytes to image_bytes; the sum is 64-bit, so adding cannot overflow
  // for any page within its bound.
  const std::uint64_t bytes = image.rgba.size();
  if (page.image_bytes + bytes > MAX_IMAGE_BYTES_PER_PAGE)
    return Error{"the images of this page would pass " + std::to_string(MAX_IMAGE_BYTES_PER_PAGE) +
                 " bytes of pixels"};
  const std::uint32_t id = next_resource_id();
  page.images.emplace(id, std::move(image));
  // image_bytes is always the sum of the rgba sizes of page.images; resources_close takes off
  // exactly what was added here.
  page.image_bytes += bytes;
  return Reply(id);
}

Outcome image_new(const BuiltinCall& c) {
  auto rgba = arg(c, "rgba", as_bytes);
  if (!rgba) return Error{rgba.error()};
  auto width = arg(c, "width", as_u32);
  if (!width) return Error{width.error()};
  auto height = arg(c, "height", as_u32);
  if (!height) return Error{height.error()};
  // image_too_large is checked first, then the product is taken in 64 bits: a 2x3 image needs
  // 2*3*4 = 24 bytes, and 23 or 25 bytes are refused.
  if (auto error = image_too_large(width.value(), height.value())) return Error{*error};
  const std::uint64_t needed = std::uint64_t{width.value()} * height.value() * 4;
  if (rgba.value().size() != needed)
    return Error{"the image has " + std::to_string(rgba.value().size()) + " bytes of pixels; " +
                 std::to_string(width.value()) + "x" + std::to_string(height.value()) +
                 " RGBA needs " + std::to_string(needed)};
  // The pixels are moved, not copied, into the page's resources.
  return keep_image(c.page, ImageResource{std::move(rgba.value()), width.value(), height.value()});
}

Outcome image_from_bytes(const BuiltinCall& c) {
  auto bytes = arg(c, "bytes", as_bytes);
  if (!bytes) return Error{bytes.error()};
  // The bytes are decoded here, on the calling thread, unlike image_from_path.
  auto image = decode_image(bytes.value());
  if (!image) return Error{image.error()};
  return keep_image(c.page, std::move(image.value()));
}

// An error text goes through error_answer, which turns stray bytes into U+FFFD; a value through
// reply_answer, which caps its JSON text at MAX_REPLY_BYTES.
BridgeAnswer answer_of(Outcome outcome) {
  if (!outcome) return error_answer(outcome.error());
  return reply_answer(outcome.value());
}

// Image files are read and decoded one at a time, on a thread of their own: the main thread
// never waits on a file system, and however many calls pages make, one file at most is read and
// decoded at a time (a read that hangs holds up the files behind it, nothing else).
const LimitedPool& image_reader() {
  // Made with new and never freed, so the pool is never destroyed while the process runs.
  static const LimitedPool* const pool = new LimitedPool(1);
  return *pool;
}

// The file is read on the image reader; its image is kept, within the page's bounds as they are
// then, on the main thread.
std::optional<BridgeAnswer> image_from_path(const BuiltinCall& c) {
  auto path = arg(c, "path", as_string);
  if (!path) return error_answer(path.error());
  // The path and `c.later` are captured by value, since this call returns at once and the task
  // runs after it; the read result is shared into the finishing callback, which moves the image
  // out of it.
  image_reader().spawn([path = std::move(path.value()), later = c.later] {
    auto image = std::make_shared<Result<ImageResource>>(read_image_file(path));
    later.finish([image](PageResources& page) {
      if (!*image) return error_answer(image->error());
      return answer_of(keep_image(page, std::move(image->value())));
    });
  });
  // No answer now: the page is answered when the callback given to later.finish runs.
  return std::nullopt;
}

Result<const ImageResource*> find_image(const BuiltinCall& c) {
  // Looked up among the calling page's images only, so another page's id gives "no resource with
  // id N".
  auto rid = arg(c, "rid", as_u32);
  if (!rid) return Error{rid.error()};
  auto it = c.page.images.find(rid.value());
  if (it == c.page.images.end()) return Error{"no resource with id " + std::to_string(rid.value())};
  return &it->second;
}

// The pixels go straight into the reply's text: as a JSON value first, each byte would be a
// node of its own, many times the image's size.
BridgeAnswer image_rgba(const BuiltinCall& c) {
  auto image = find_image(c);
  if (!image) return error_answer(image.error());
  // byte_array_answer counts the text's length first and refuses a reply over MAX_REPLY_BYTES
  // without writing any of it.
  return byte_array_answer(image.value()->rgba);
}

Outcome image_size(const BuiltinCall& c) {
  auto image = find_image(c);
  if (!image) return Error{image.error()};
  // The stored width and height, as given to image_new or found by the decoder, with no scale
  // applied.
  return Reply{{"width", image.value()->width}, {"height", image.value()->height}};
}

Outcome resources_close(const BuiltinCall& c) {
  auto rid = arg(c, "rid", as_u32);
  if (!rid) return Error{rid.error()};
  auto it = c.page.images.find(rid.value());
  if (it == c.page.images.end()) return Error{"no resource with id " + std::to_string(rid.value())};
  // The size is read before the erase, while the image is still there, keeping image_bytes equal
  // to the sum of the images left.
  c.page.image_bytes -= it->second.rgba.size();
  c.page.images.erase(it);
  return Reply(nullptr);
}

// ---- Paths ----------------------------------------------------------------------------------

std::optional<std::string> absolute_env(const char* name) {
  // Unset, empty or relative values are all treated as unset.
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> special_dir(GUserDirectory which) {
  // GLib's null or empty answer both mean the directory is not known.
  const char* dir = g_get_user_special_dir(which);
  if (!dir || !*dir) return std::nullopt;
  return std::string(dir);
}

BaseDirectoryEnv base_directory_env(const App& app) {
  // Read afresh on each call, so the environment and the user directories as they are now count.
  const DirEnv dirs = current_dir_env();
  BaseDirectoryEnv env;
  env.home = dirs.home;
  env.config = config_dir(dirs);
  env.data = data_dir(dirs);
  env.cache = cache_dir(dirs);
  env.runtime = absolute_env("XDG_RUNTIME_DIR");
  env.executable = absolute_env("XDG_BIN_HOME");
  // XDG_BIN_HOME wins when absolute; else HOME's ".local/bin"; with neither, no executable
  // directory.
  if (!env.executable && dirs.home) env.executable = *dirs.home + "/.local/bin";
  env.temp = std::string(g_get_tmp_dir());
  env.desktop = special_dir(G_USER_DIRECTORY_DESKTOP);
  env.documents = special_dir(G_USER_DIRECTORY_DOCUMENTS);
  env.download = special_dir(G_USER_DIRECTORY_DOWNLOAD);
  env.music = special_dir(G_USER_DIRECTORY_MUSIC);
  env.pictures = special_dir(G_USER_DIRECTORY_PICTURES);
  env.public_share = special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
  env.templates = special_dir(G_USER_DIRECTORY_TEMPLATES);
  env.videos = special_dir(G_USER_DIRECTORY_VIDEOS);
  env.identifier = app.config().identifier;
  return env;
}

Outcome path_resolve_directory(const BuiltinCall& c) {
  auto directory = arg(c, "directory", as_u16);
  if (!directory) return Error{directory.error()};
  auto path = optional_arg(c, "path", as_string);
  if (!path) return Error{path.error()};
  // `directory` is a number that resolve_directory interprets, with `path` optional under it.
  auto resolved = resolve_directory(directory.value(), path.value(), base_directory_env(c.app));
  if (!resolved) return Error{resolved.error()};
  return Reply(resolved.value());
}

Outcome path_resolve(const BuiltinCall& c) {
  auto paths = arg(c, "paths", as_strings);
  if (!paths) return Error{paths.error()};
  // GCharPtr frees the directory GLib allocated; relative paths resolve against the process's
  // current directory.
  GCharPtr cwd(g_get_current_dir());
  return Reply(resolve_paths(paths.value(), cwd.get()));
}

Outcome path_join(const BuiltinCall& c) {
  auto paths = arg(c, "paths", as_strings);
  if (!paths) return Error{paths.error()};
  return Reply(join_paths(paths.value()));
}

// The commands that take one path and give a text or a truth value.
template <class F>
Outcome with_path(const BuiltinCall& c, F f) {
  // `f` gets the path and its result becomes the reply as it is, so it must return something Reply
  // can hold.
  auto path = arg(c, "path", as_string);
  if (!path) return Error{path.error()};
  return Reply(f(path.value()));
}

Outcome path_normalize(const BuiltinCall& c) { return with_path(c, normalize_path); }
Outcome path_dirname(const BuiltinCall& c) { return with_path(c, halvane::path_dirname); }
Outcome path_extname(const BuiltinCall& c) { return with_path(c, halvane::path_extname); }
Outcome path_is_absolute(const BuiltinCall& c) { return with_path(c, halvane::path_is_absolute); }

Outcome path_basename(const BuiltinCall& c) {
  auto path = arg(c, "path", as_string);
  if (!path) return Error{path.error()};
  auto ext = optional_arg(c, "ext", as_string);
  if (!ext) return Error{ext.error()};
  // No `ext` argument means an empty suffix is passed to path_basename.
  return Reply(halvane::path_basename(path.value(), ext.value().value_or("")));
}

// ---- Windows and web views ------------------------------------------------------------------

// The window named by the optional `label` argument, else the caller's.
Result<std::shared_ptr<Window>> target_window(const BuiltinCall& c) {
  // No `label` gives the caller's window; a label whose window is missing or has no GTK window
  // gives "window not found".
  auto label = optional_arg(c, "label", as_string);
  if (!label) return Error{label.error()};
  if (!label.value()) return c.window.shared_from_this();
  auto window = c.app.get_window(*label.value());
  if (!window || !window->gtk_window()) return Error{"window not found"};
  return window;
}

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// A window not yet realised has no GdkWindow and reads as no state at all, so is_fullscreen and
// is_always_on_top answer false for it.
GdkWindowState gdk_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

// A query on the target window's GTK window.
template <class F>
Outcome window_query(const BuiltinCall& c, F f) {
  // Used by every window query: the lookup error comes back as it is, otherwise `f`'s result
  // becomes the reply.
  auto window = target_window(c);
  if (!window) return Error{window.error()};
  return Reply(f(*window.value(), window.value()->gtk_window()));
}

Outcome window_get_all(const BuiltinCall& c) {
  Reply labels = Reply::array();
  // In the order app.windows() gives them.
  for (const auto& window : c.app.windows()) labels.push_back(window->label());
  return labels;
}

Outcome window_scale_factor(const BuiltinCall& c) {
  return window_query(c, [](Window&, GtkWindow* w) { return scale_of(w); });
}

Outcome window_inner_position(const BuiltinCall& c) {
  return window_query(c, [](Window&, GtkWindow* w) {
    int x = 0, y = 0;
    // The origin of the client area when the window is realised, else GTK's own position; at scale
    // 2, (100, 50) becomes (200, 100).
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w)))
      gdk_window_get_origin(gdk, &x, &y);
    else
      gtk_window_get_position(w, &x, &y);
    return position(x * scale_of(w), y * scale_of(w));
  });
}

Outcome window_outer_position(const BuiltinCall& c) {
  return window_query(c, [](Window&, GtkWindow* w) {
    GdkRectangle frame{};
    // Frame extents take in the decorations; before realising, only GTK's position is known.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w)))
      gdk_window_get_frame_extents(gdk, &frame);
    else
      gtk_window_get_position(w, &frame.x, &frame.y);
    return position(frame.x * scale_of(w), frame.y * scale_of(w));
  });
}

Outcome window_inner_size(const BuiltinCall& c) {
  return window_query(c, [](Window&, GtkWindow* w) {
    int width = 0, height = 0;
    // GTK's size is the client area in logical pixels, scaled here like the positions.
    gtk_window_get_size(w, &width, &height);
    return size(width * scale_of(w), height * scale_of(w));
  });
}

Outcome window_outer_size(const BuiltinCall& c) {
  return window_query(c, [](Window&, GtkWindow* w) {
    GdkRectangle frame{};
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w)))
      gdk_window_get_frame_extents(gdk, &frame);
    else
      gtk_window_get_size(w, &frame.width, &frame.height);
    return size(frame.width * scale_of(w), frame.height * scale_of(w));
  });
}

Outcome window_is_fullscreen(const BuiltinCall& c) {
  return window_query(
      c, [](Window&, GtkWindow* w) { return (gdk_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
}
Outcome window_is_minimized(const BuiltinCall& c) {
  // The Window's own record of minimisation, not GDK's state.
  return window_query(c, [](Window& window, GtkWindow*) { return window.is_minimized(); });
}
Outcome window_is_maximized(const BuiltinCall& c) {
  return window_query(c, [](Window&, GtkWindow* w) { return gtk_window_is_maximized(w) != FALSE; });
}
Outcome window_is_focused(const BuiltinCall& c) {
  return window_query(c, [](Window&, GtkWindow* w) { return gtk_window_is_active(w) != FALSE; });
}
Outcome window_is_decorated(const BuiltinCall& c) {
  return window_query(c,
                      [](Window&, GtkWindow* w) { return gtk_window_get_decorated(w) != FALSE; });
}
// GTK windows can be maximised exactly when they can be resized.
Outcome window_is_resizable(const BuiltinCall& c) {
  return window_query(c,
                      [](Window&, GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; });
}
Outcome window_is_minimizable(const BuiltinCall& c) {
  // Every window can be minimised here, so the answer is true for any window found.
  return window_query(c, [](Window&, GtkWindow*) { return true; });
}
Outcome window_is_closable(const BuiltinCall& c) {
  return window_query(c,
                      [](Window&, GtkWindow* w) { return gtk_window_get_deletable(w) != FALSE; });
}
Outcome window_is_visible(const BuiltinCall& c) {
  return window_query(
      c, [](Window&, GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; });
}
Outcome window_is_enabled(const BuiltinCall& c) {
  return window_query(
      c, [](Window&, GtkWindow* w) { return gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE; });
}
Outcome window_is_always_on_top(const BuiltinCall& c) {
  return window_query(
      c, [](Window&, GtkWindow* w) { return (gdk_state(w) & GDK_WINDOW_STATE_ABOVE) != 0; });
}

Outcome window_title(const BuiltinCall& c) {
  return window_query(c, [](Window&, GtkWindow* w) {
    const char* title = gtk_window_get_title(w);
    return std::string(title ? title : "");
  });
}

// Monitors in physical pixels, as the page's own screen measures are not.
Reply monitor_reply(GdkMonitor* monitor) {
  // No monitor answers JSON null; callers pass null for a window not yet realised.
  if (!monitor) return nullptr;
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  // Geometry and work area both come in logical pixels and are multiplied by the monitor's own
  // scale, not the window's.
  const int s = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  Reply reply = Reply::object();
  // The model string stands for the name; a monitor without one has a null name.
  reply["name"] = model ? Reply(model) : Reply(nullptr);
  reply["size"] = size(area.width * s, area.height * s);
  reply["position"] = position(area.x * s, area.y * s);
  reply["workArea"] = Reply{{"position", position(work.x * s, work.y * s)},
                            {"size", size(work.width * s, work.height * s)}};
  reply["scaleFactor"] = s;
  return reply;
}

Outcome window_current_monitor(const BuiltinCall& c) {
  return window_query(c, [](Window&, GtkWindow* w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    // Asks for the monitor only when realised; before that the answer is null.
    return monitor_reply(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
  });
}

Outcome window_primary_monitor(const BuiltinCall& c) {
  return window_query(c, [](Window&, GtkWindow* w) {
    return monitor_reply(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w))));
  });
}

Outcome window_available_monitors(const BuiltinCall& c) {
  return window_query(c, [](Window&, GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    Reply monitors = Reply::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      monitors.push_back(monitor_reply(gdk_display_get_monitor(display, i)));
    return monitors;
  });
}

Outcome window_monitor_from_point(const BuiltinCall& c) {
  // x and y are decoded before the window is looked up, so their errors come first.
  auto x = arg(c, "x", as_f64);
  if (!x) return Error{x.error()};
  auto y = arg(c, "y", as_f64);
  if (!y) return Error{y.error()};
  // Captured by reference because window_query calls the lambda before it returns.
  return window_query(c, [&](Window&, GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);
      const double s = gdk_monitor_get_scale_factor(monitor);
      // Half-open ranges in physical pixels: a 1920-wide monitor at x 0 with scale 1 takes x from
      // 0 up to but not 1920, which belongs to a neighbour; the first monitor that holds the point
      // wins, and none gives null.
      if (x.value() >= area.x * s && x.value() < (area.x + area.width) * s &&
          y.value() >= area.y * s && y.value() < (area.y + area.height) * s)
        return monitor_reply(monitor);
    }
    return Reply(nullptr);
  });
}

Outcome window_cursor_position(const BuiltinCall& c) {
  return window_query(c, [](Window&, GtkWindow* w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    int x = 0, y = 0;
    // Without a seat or a pointer device the position stays (0, 0).
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
      if (GdkDevice* pointer = gdk_seat_get_pointer(seat))
        gdk_device_get_position(pointer, nullptr, &x, &y);
    // Scaled by the target window's factor, not that of the monitor under the pointer.
    return position(x * scale_of(w), y * scale_of(w));
  });
}

Outcome window_theme(const BuiltinCall& c) {
  return window_query(c, [](Window&, GtkWindow* w) {
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w));
    gboolean prefer_dark = FALSE;
    char* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    // g_object_get hands back a copy of the theme name, which GCharPtr frees.
    GCharPtr owned(name);
    std::string theme = name ? name : "";
    for (char& ch : theme) ch = static_cast<char>(g_ascii_tolower(ch));
    // Either the dark preference or a name like "Adwaita-dark", lower-cased to "adwaita-dark",
    // gives "dark"; anything else, an empty name too, gives "light".
    const bool dark = prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
    return std::string(dark ? "dark" : "light");
  });
}

// Android's activity and iOS's scene have nothing like them on this desktop.
Outcome not_on_this_platform(const BuiltinCall&) { return Error{"not supported on this platform"}; }

Outcome window_internal_toggle_maximize(const BuiltinCall& c) {
  return window_query(c, [](Window&, GtkWindow* w) {
    // A window that cannot be resized is left as it is, and the call still answers null.
    if (gtk_window_get_resizable(w)) {
      if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
    }
    return Reply(nullptr);
  });
}

// Web views: each window holds one, under the window's label.
Result<std::shared_ptr<Window>> target_webview(const BuiltinCall& c) {
  // The same lookup as target_window, plus "webview not found" for a window without a web view.
  auto window = target_window(c);
  if (!window) return window;
  if (!window.value()->webview()) return Error{"webview not found"};
  return window;
}

Outcome webview_get_all(const BuiltinCall& c) {
  Reply views = Reply::array();
  for (const auto& window : c.app.windows())
    views.push_back(Reply{{"windowLabel", window->label()}, {"label", window->label()}});
  return views;
}

Outcome webview_position(const BuiltinCall& c) {
  auto window = target_webview(c);
  if (!window) return Error{window.error()};
  GtkWindow* w = window.value()->gtk_window();
  int x = 0, y = 0;
  // The web view's top-left corner within its GTK window, then scaled like the window measures.
  gtk_widget_translate_coordinates(GTK_WIDGET(window.value()->webview()), GTK_WIDGET(w), 0, 0, &x,
                                   &y);
  return position(x * scale_of(w), y * scale_of(w));
}

Outcome webview_size(const BuiltinCall& c) {
  auto window = target_webview(c);
  if (!window) return Error{window.error()};
  GtkWidget* view = GTK_WIDGET(window.value()->webview());
  const int s = scale_of(window.value()->gtk_window());
  // The allocated size in logical pixels, times the window's scale factor.
  return size(gtk_widget_get_allocated_width(view) * s, gtk_widget_get_allocated_height(view) * s);
}

Outcome webview_internal_toggle_devtools(const BuiltinCall& c) {
  auto window = target_webview(c);
  if (!window) return Error{window.error()};
  WebKitWebView* view = window.value()->webview();
  // Developer extras are switched on first; they stay on after the inspector is closed.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  // The inspector has a web view of its own exactly while it is shown.
  if (webkit_web_inspector_get_web_view(inspector))
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
  return Reply(nullptr);
}

// A body gives its reply as a JSON value, or, for a reply too large for that, as the answer
// with its text already written, or answers later (none now).
using Body = std::variant<Outcome (*)(const BuiltinCall&), BridgeAnswer (*)(const BuiltinCall&),
                          std::optional<BridgeAnswer> (*)(const BuiltinCall&)>;

// Built once, on the first call, and kept for the process; `is_maximizable` shares
// window_is_resizable's body.
const std::map<std::string_view, Body>& bodies() {
  static const std::map<std::string_view, Body> table = {
      {"plugin:app|bundle_type", app_bundle_type},
      {"plugin:app|identifier", app_identifier},
      {"plugin:app|name", app_name},
      {"plugin:app|register_listener", app_register_listener},
      {"plugin:app|remove_listener", app_remove_listener},
      {"plugin:app|supports_multiple_windows", app_supports_multiple_windows},
      {"plugin:app|version", app_version},
      {"plugin:event|emit", event_emit},
      {"plugin:event|emit_to", event_emit_to},
      {"plugin:event|listen", event_listen},
      {"plugin:event|unlisten", event_unlisten},
      {"plugin:image|from_bytes", image_from_bytes},
      {"plugin:image|from_path", image_from_path},
      {"plugin:image|new", image_new},
      {"plugin:image|rgba", image_rgba},
      {"plugin:image|size", image_size},
      {"plugin:path|basename", path_basename},
      {"plugin:path|dirname", path_dirname},
      {"plugin:path|extname", path_extname},
      {"plugin:path|is_absolute", path_is_absolute},
      {"plugin:path|join", path_join},
      {"plugin:path|normalize", path_normalize},
      {"plugin:path|resolve", path_resolve},
      {"plugin:path|resolve_directory", path_resolve_directory},
      {"plugin:resources|close", resources_close},
      {"plugin:webview|get_all_webviews", webview_get_all},
      {"plugin:webview|internal_toggle_devtools", webview_internal_toggle_devtools},
      {"plugin:webview|webview_position", webview_position},
      {"plugin:webview|webview_size", webview_size},
      {"plugin:window|activity_name", not_on_this_platform},
      {"plugin:window|available_monitors", window_available_monitors},
      {"plugin:window|current_monitor", window_current_monitor},
      {"plugin:window|cursor_position", window_cursor_position},
      {"plugin:window|get_all_windows", window_get_all},
      {"plugin:window|inner_position", window_inner_position},
      {"plugin:window|inner_size", window_inner_size},
      {"plugin:window|internal_toggle_maximize", window_internal_toggle_maximize},
      {"plugin:window|is_always_on_top", window_is_always_on_top},
      {"plugin:window|is_closable", window_is_closable},
      {"plugin:window|is_decorated", window_is_decorated},
      {"plugin:window|is_enabled", window_is_enabled},
      {"plugin:window|is_focused", window_is_focused},
      {"plugin:window|is_fullscreen", window_is_fullscreen},
      {"plugin:window|is_maximizable", window_is_resizable},
      {"plugin:window|is_maximized", window_is_maximized},
      {"plugin:window|is_minimizable", window_is_minimizable},
      {"plugin:window|is_minimized", window_is_minimized},
      {"plugin:window|is_resizable", window_is_resizable},
      {"plugin:window|is_visible", window_is_visible},
      {"plugin:window|monitor_from_point", window_monitor_from_point},
      {"plugin:window|outer_position", window_outer_position},
      {"plugin:window|outer_size", window_outer_size},
      {"plugin:window|primary_monitor", window_primary_monitor},
      {"plugin:window|scale_factor", window_scale_factor},
      {"plugin:window|scene_identifier", not_on_this_platform},
      {"plugin:window|theme", window_theme},
      {"plugin:window|title", window_title},
  };
  return table;
}

}  // namespace

std::optional<BridgeAnswer> run_builtin(const BuiltinCall& call) {
  // The version command's name is made from SHELL_VERSION_COMMAND and answered before the table is
  // consulted.
  if (call.name == std::string("plugin:app|") + std::string(SHELL_VERSION_COMMAND))
    return answer_of(app_shell_version(call));
  auto it = bodies().find(call.name);
  // A "plugin:..." name in neither place answers "Command NAME not found" with the full name.
  if (it == bodies().end()) return error_answer("Command " + std::string(call.name) + " not found");
  // A body that writes its own answer, such as image_rgba, is returned without going through
  // reply_answer.
  if (auto body = std::get_if<BridgeAnswer (*)(const BuiltinCall&)>(&it->second))
    return (*body)(call);
  // An empty optional from such a body means the answer comes later through the call's `later`.
  if (auto body = std::get_if<std::optional<BridgeAnswer> (*)(const BuiltinCall&)>(&it->second))
    return (*body)(call);
  // The Outcome body is the only alternative left, so std::get always finds it here.
  return answer_of(std::get<Outcome (*)(const BuiltinCall&)>(it->second)(call));
}

}  // namespace halvane
