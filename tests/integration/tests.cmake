# Integration tests: the real program under Xvfb with a private bus and the fixture server.
# They need a build whose server root is the fixture's host (scripts/test configures one).
set(TEST_SERVER_URL "https://app.corvenda.test/")
if(NOT CORVENDA_SERVER_URL STREQUAL TEST_SERVER_URL)
  message(STATUS "Integration tests need -DCORVENDA_SERVER_URL=${TEST_SERVER_URL}; not registered")
  return()
endif()

set(RUN_INTEGRATION ${CMAKE_SOURCE_DIR}/tests/env/run-integration.sh)

# corvenda_gui_test(NAME FILE [DESKTOP_OPTIONS...])
function(corvenda_gui_test name file)
  add_test(NAME gui.${name}
           COMMAND ${RUN_INTEGRATION} --wm ${ARGN} -- ${CMAKE_CURRENT_LIST_DIR}/${file})
  set_tests_properties(gui.${name} PROPERTIES LABELS gui TIMEOUT 240
                       ENVIRONMENT "CORVENDA_BIN=$<TARGET_FILE:corvenda>")
endfunction()

corvenda_gui_test(startup test_startup.py --screen=1920x1080x24)
corvenda_gui_test(bridge test_bridge.py --screen=1920x1080x24)
corvenda_gui_test(links test_links.py)
corvenda_gui_test(tray test_tray.py)
corvenda_gui_test(notify test_notify.py)
corvenda_gui_test(sign_in test_sign_in.py)
corvenda_gui_test(appimage test_appimage.py)
corvenda_gui_test(downloads test_downloads.py --notify=mock)
