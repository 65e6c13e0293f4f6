# Source lists. A file goes to CORE_SOURCES only if it includes no GTK, WebKit or GIO
# header: the core library is compiled without their include paths, so a slip fails the build.

set(CORE_SOURCES
  src/lib/app_context.cpp
  src/lib/capabilities.cpp
  src/lib/cli.cpp
  src/lib/commands.cpp
  src/lib/log_file.cpp
  src/lib/ui_text.cpp
  src/lib/utf8.cpp
  src/linux_desktop/child_environment.cpp
  src/linux_desktop/child_process.cpp
  src/linux_desktop/opener_plan.cpp
  src/linux_desktop/opener_thread.cpp
  src/shell/access_rules.cpp
  src/shell/argb.cpp
  src/shell/bridge_message.cpp
  src/shell/command_args.cpp
  src/shell/context.cpp
  src/shell/dirs.cpp
  src/shell/events.cpp
  src/shell/mnemonic.cpp
  src/shell/panic.cpp
  src/shell/paths.cpp
  src/shell/process_args.cpp
  src/shell/semver.cpp
  src/shell/url.cpp
  src/windows_linux_page/navigation_policy.cpp
)

set(PLATFORM_SOURCES
  src/lib/command_bridge.cpp
  src/lib/entry.cpp
  src/lib/lifecycle.cpp
  src/lib/setup_app.cpp
  src/linux_desktop/opener.cpp
  src/shell/app.cpp
  src/shell/bridge.cpp
  src/shell/builtin_commands.cpp
  src/shell/dialog_plugin.cpp
  src/shell/message_dialog.cpp
  src/shell/single_instance.cpp
  src/shell/tasks.cpp
  src/shell/tray.cpp
  src/shell/window.cpp
  src/sso_linux/second_instance.cpp
)
