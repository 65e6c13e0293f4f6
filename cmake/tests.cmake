# Unit test sources (tests/unit), one file per feature.
set(UNIT_TEST_SOURCES
  ${CMAKE_SOURCE_DIR}/tests/unit/access_rules_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/app_context_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/appimage_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/argb_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/badge_rules_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/bridge_documents_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/bridge_message_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/child_process_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/cli_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/commands_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/desktop_entry_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/dirs_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/download_name_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/events_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/held_notifications_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/https_proxy_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/log_file_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/mimeapps_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/minisign_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/navigation_policy_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/new_window_policy_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/notify_rules_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/nvidia_workaround_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/opener_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/page_download_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/page_extension_rules_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/page_restart_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/page_policy_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/panic_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/paths_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/replace_file_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/semver_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/sign_in_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/text_replace_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/ui_text_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/update_rules_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/updater_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/url_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/url_wpt_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/utf8_test.cpp
)

# Unit tests of logic that calls GLib or GDK without a display (command-line quoting, keyvals),
# linked against the platform library.
set(PLATFORM_UNIT_TEST_SOURCES
  ${CMAKE_SOURCE_DIR}/tests/unit_platform/call_launch_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit_platform/shortcuts_test.cpp
)

# D-Bus tier sources (tests/dbus): the shell layer on a private session bus under Xvfb.
set(DBUS_TEST_SOURCES
  ${CMAKE_SOURCE_DIR}/tests/dbus/main.cpp
  ${CMAKE_SOURCE_DIR}/tests/dbus/menu_icon_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/dbus/message_dialog_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/dbus/notify_client_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/dbus/notify_commands_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/dbus/quit_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/dbus/tray_test.cpp
)

# GUI tier sources (tests/gui): the shell layer's windows and command bridge under Xvfb.
set(GUI_TEST_SOURCES
  ${CMAKE_SOURCE_DIR}/tests/gui/bridge_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/gui/gui_support.cpp
  ${CMAKE_SOURCE_DIR}/tests/gui/main.cpp
  ${CMAKE_SOURCE_DIR}/tests/gui/page_extension_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/gui/webview_setup_test.cpp
)

# Tier "net" sources (tests/net): the HTTPS client over TLS against the fixture server.
set(NET_TEST_SOURCES
  ${CMAKE_SOURCE_DIR}/tests/net/https_client_test.cpp
)
