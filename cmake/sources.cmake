# Source lists. A file goes to CORE_SOURCES only if it includes no GTK, WebKit or GIO
# header: the core library is compiled without their include paths, so a slip fails the build.

set(CORE_SOURCES
  src/lib/app_context.cpp
  src/lib/capabilities.cpp
  src/shell/context.cpp
  src/shell/dirs.cpp
  src/shell/semver.cpp
  src/shell/url.cpp
  src/windows_linux_page/navigation_policy.cpp
)

set(PLATFORM_SOURCES
  src/shell/platform_placeholder.cpp
)
