// Quitting through the program's own lifecycle code, in a whole application run in a death
// test's child process (the application ends its process when it quits).
#include <gtk/gtk.h>

#include <thread>

#include "bus_support.h"
#include "lib/lifecycle.h"

namespace corvenda {
namespace {

using halvane::App;

constexpr const char* QUIT_TITLE = "You\u2019re in a call. Quit?";

// Builds an application with the lifecycle plugin and the given windows (on about:blank),
// then runs the scenario on the main loop. Never returns: the application ends the process.
[[noreturn]] void run_app(std::vector<std::string> labels, std::function<void(App&)> scenario) {
  setenv("LANGUAGE", "en", 1);
  halvane::ApplicationContext context;
  context.config.identifier = "app.corvenda.test.quit";
  context.config.gtk_application_id = true;
  context.package.name = "Corvenda";
  halvane::Builder builder;
  builder.menu_event_handler = handle_menu_event;
  builder.plugins.push_back(lifecycle_plugin());
  builder.setup = [labels, scenario](App& app) -> halvane::Status {
    for (const auto& label : labels) {
      halvane::WindowSettings settings;
      settings.label = label;
      settings.title = label;
      settings.url = "about:blank";
      if (auto built = app.build_window(halvane::WindowBuilder::from_config(settings)); !built)
        return halvane::Error{built.error()};
    }
    scenario(app);
    return halvane::Status::success();
  };
  auto app = App::build(std::move(builder), std::move(context));
  if (!app) std::_Exit(90);
  app.value()->run();
}

// Answers the quit confirmation once it is shown, with the first or the second button.
void answer_dialog(bool first) {
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        GtkWidget* dialog = halvane::test::find_dialog(QUIT_TITLE);
        if (!dialog) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(dialog),
                            GPOINTER_TO_INT(data) ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
        return G_SOURCE_REMOVE;
      },
      GINT_TO_POINTER(first ? 1 : 0));
}

TEST(QuitTest, WithoutACallWindowQuitEndsWithStatusZero) {
  EXPECT_EXIT(run_app({"main", "window-user-1"},
                      [](App& app) {
                        EXPECT_FALSE(call_in_progress(app));
                        app.emit_menu_event("quit");
                      }),
              ::testing::ExitedWithCode(0), "");
}

TEST(QuitTest, DuringACallOnlyTheFirstButtonQuits) {
  EXPECT_EXIT(run_app({"main", "call-42"},
                      [](App& app) {
                        if (!call_in_progress(app)) std::_Exit(91);
                        answer_dialog(true);
                        app.emit_menu_event("quit");
                      }),
              ::testing::ExitedWithCode(0), "");

  // The second button: confirm_quit returns without quitting, and the application goes on
  // (it then quits with a code of the test's own).
  EXPECT_EXIT(run_app({"main", "call-"},
                      [](App& app) {
                        answer_dialog(false);
                        std::thread([&app] {
                          confirm_quit(app);
                          app.exit(7);
                        }).detach();
                      }),
              ::testing::ExitedWithCode(7), "");
}

TEST(QuitTest, OtherMenuIdsAreIgnored) {
  EXPECT_EXIT(run_app({"main"},
                      [](App& app) {
                        app.emit_menu_event("Quit");
                        app.emit_menu_event("check_updates_now");
                        app.emit_menu_event("");
                        app.exit(5);
                      }),
              ::testing::ExitedWithCode(5), "");
}

}  // namespace
}  // namespace corvenda
