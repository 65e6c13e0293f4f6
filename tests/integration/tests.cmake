# Integration tests: the real program under Xvfb with a private bus and the fixture server.
# They need a build whose server root is the fixture's host (scripts/test configures one).
set(TEST_SERVER_URL "https://app.corvenda.test/")
if(NOT CORVENDA_SERVER_URL STREQUAL TEST_SERVER_URL)
  message(STATUS "Integration tests need -DCORVENDA_SERVER_URL=${TEST_SERVER_URL}; not registered")
  return()
endif()

set(RUN_INTEGRATION ${CMAKE_SOURCE_DIR}/tests/env/run-integration.sh)

set(GUI_TEST_ENV "CORVENDA_BIN=$<TARGET_FILE:corvenda>"
                 "MOCK_CAPTURE_MODULE=$<TARGET_FILE:mock_capture_module>")

# corvenda_gui_test(NAME FILE [DESKTOP_OPTIONS...])
function(corvenda_gui_test name file)
  add_test(NAME gui.${name}
           COMMAND ${RUN_INTEGRATION} --wm ${ARGN} -- ${CMAKE_CURRENT_LIST_DIR}/${file})
  set_tests_properties(gui.${name} PROPERTIES LABELS gui TIMEOUT 240
                       ENVIRONMENT "${GUI_TEST_ENV}")
endfunction()

# One test per case of a test class, gui.GROUP.CASE, so that they run side by side, each with
# its own time limit.
# corvenda_gui_cases(GROUP FILE CLASS [DESKTOP_OPTIONS...] CASES CASE... [ENV NAME=VALUE...])
function(corvenda_gui_cases group file class)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "" "" "CASES;ENV")
  foreach(case IN LISTS ARG_CASES)
    add_test(NAME gui.${group}.${case}
             COMMAND ${RUN_INTEGRATION} --wm ${ARG_UNPARSED_ARGUMENTS} --
                     ${CMAKE_CURRENT_LIST_DIR}/${file} ${class}.test_${case})
    set_tests_properties(gui.${group}.${case} PROPERTIES LABELS gui TIMEOUT 240
                         ENVIRONMENT "${GUI_TEST_ENV};${ARG_ENV}")
  endforeach()
endfunction()

corvenda_gui_test(startup test_startup.py --screen=1920x1080x24)
corvenda_gui_cases(bridge test_bridge.py BridgeTest --screen=1920x1080x24
  CASES front_end_page_gets_the_shell_commands_and_its_granted_built_ins)
corvenda_gui_cases(bridge test_bridge.py BridgeCostTest --screen=1920x1080x24
  CASES the_page_shown_answers_while_a_load_is_pending
        listeners_are_bounded_in_bytes_at_the_edge
        an_images_pixels_as_a_reply_keep_the_peak_bounded
        a_large_image_file_is_refused_while_the_page_is_answered
        an_image_path_that_is_no_regular_file_is_refused_at_once
        a_burst_of_large_calls_keeps_the_peak_bounded)
corvenda_gui_cases(bridge test_bridge.py BridgeDocumentsTest --screen=1920x1080x24
  CASES the_opener_gets_nothing_of_its_childs_bridge_and_the_child_is_answered
        an_openers_own_bridge_and_attach_get_nothing_of_its_child
        a_call_waiting_for_its_token_ends_with_its_document
        a_document_made_by_a_javascript_url_has_its_calls_answered
        a_page_gone_back_to_is_loaded_anew_and_its_listener_hears)
corvenda_gui_test(links test_links.py)
corvenda_gui_test(tray test_tray.py)
corvenda_gui_test(notify test_notify.py)
corvenda_gui_test(notify_dunst test_notify_dunst.py --notify=dunst)
corvenda_gui_test(notify_service test_notify_service.py)
corvenda_gui_test(appimage test_appimage.py)
corvenda_gui_test(downloads test_downloads.py --notify=mock)
corvenda_gui_test(keys test_keys.py --screen=1920x1080x24)

corvenda_gui_cases(windows test_windows.py WindowsTest --screen=1920x1080x24
  CASES entity_window_opens_once_and_is_shown_again
        ctrl_w_closes_a_child_and_hides_main_in_either_layout
        blob_popups_show_their_content_and_close_themselves
        window_open_returns_the_child_and_its_opener_answers
        marker_stays_in_main_across_a_cross_site_visit
        form_to_a_new_window_arrives_with_its_body
        front_end_links_open_the_applications_windows
        front_end_blobs_forms_named_windows_and_frames
        foreign_frame_opens_nothing_and_leaves_main_alone
        foreign_page_in_main_during_a_sign_in_detour_opens_nothing
        embedded_foreign_frame_opens_nothing_by_itself
        the_pages_own_move_goes_outside_once_and_keeps_its_requests
        embedded_foreign_frames_open_nothing_however_many
        a_removed_frames_address_shows_in_a_later_sign_in_detour
        a_sandboxed_frame_of_the_front_end_is_foreign_for_links_and_forms
        thirty_third_child_is_refused_and_the_others_stay
        windows_show_their_pages_again_after_the_web_process_ends
        foreign_link_and_call_link_leave_the_program
        microphone_only_for_application_pages)

corvenda_gui_cases(exit test_exit.py ExitTest
  CASES a_waiting_exit_hides_the_dialogs_and_lets_a_late_update_go
        losing_the_display_still_removes_the_update_and_closes_the_notification
  ENV "CORVENDA_UPDATE_KEY=${CMAKE_SOURCE_DIR}/tests/data/update-key/test.key")

corvenda_gui_cases(sign_in test_sign_in.py SignInTest
  CASES sign_in_completes_once errors_reach_the_page
        link_of_another_host_consumes_the_sign_in
        no_browser_hands_the_link_to_the_page
        token_never_reaches_a_page_of_another_host
        a_return_path_that_leaves_the_origin_becomes_the_root
        a_result_never_follows_a_redirect_off_the_server)

# The program as a .deb installation, its apt folder inside the build tree (never /etc).
set(TEST_APT_DIR ${CMAKE_BINARY_DIR}/test-apt)
add_executable(corvenda_deb ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_SOURCE_DIR}/src/lib/installation.cpp)
corvenda_installation_definitions(corvenda_deb deb ${TEST_APT_DIR})
target_link_libraries(corvenda_deb PRIVATE corvenda_platform)

corvenda_gui_cases(updates test_updates.py UpdatesTest
  CASES manual_check_downloads_verifies_offers_installs_and_restarts
        slow_package_installs_and_waits_on_disk_not_in_memory
        stalled_download_fails_after_the_stall_time
        tampered_package_is_refused_and_nothing_is_held
        withdrawn_version_lets_the_held_update_go
        full_or_read_only_folder_keeps_the_old_appimage
        failed_install_holds_the_update_again
        without_an_appimage_of_its_own_nothing_is_downloaded
        every_way_out_removes_the_package_file
        text_with_line_feeds_stays_on_one_log_line
        a_check_during_a_download_says_so_and_quitting_drops_the_held_file
        tray_checks_during_an_offer_each_say_so_at_once
        restarted_program_waits_for_the_one_it_replaces
        deb_installation_shows_the_apt_command
  ENV "CORVENDA_DEB_BIN=$<TARGET_FILE:corvenda_deb>"
      "CORVENDA_TEST_APT_DIR=${TEST_APT_DIR}"
      "CORVENDA_UPDATE_KEY=${CMAKE_SOURCE_DIR}/tests/data/update-key/test.key"
      "CORVENDA_EXEC_PROBE=$<TARGET_FILE:exec_probe>")
