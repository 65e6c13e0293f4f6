# Source lists. A file goes to CORE_SOURCES only if it includes no GTK, WebKit or GIO
# header: the core library is compiled without their include paths, so a slip fails the build.

set(CORE_SOURCES
  src/lib/app_context.cpp
  src/lib/capabilities.cpp
  src/lib/commands.cpp
  src/lib/log_file.cpp
  src/lib/ui_text.cpp
  src/shell/access_rules.cpp
  src/shell/context.cpp
  src/shell/dirs.cpp
  src/shell/panic.cpp
  src/shell/process_args.cpp
  src/shell/semver.cpp
)

set(PLATFORM_SOURCES
  src/shell/app.cpp
  src/shell/single_instance.cpp
  src/shell/window.cpp
)
