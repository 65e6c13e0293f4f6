# Unit test sources (tests/unit), one file per feature.
set(UNIT_TEST_SOURCES
  ${CMAKE_SOURCE_DIR}/tests/unit/navigation_policy_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/semver_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/url_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/url_wpt_test.cpp
)
