# Unit test sources (tests/unit), one file per feature.
set(UNIT_TEST_SOURCES
  ${CMAKE_SOURCE_DIR}/tests/unit/access_rules_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/commands_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/log_file_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/semver_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/text_replace_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/ui_text_test.cpp
)
