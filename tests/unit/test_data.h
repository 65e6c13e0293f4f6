// Reading the files under tests/data that unit tests compare against.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace corvenda::testing {

// The whole file tests/data/RELATIVE, byte for byte; a missing file fails the test.
inline std::string read_test_data(const std::string& relative) {
  std::ifstream in(std::string(TEST_DATA_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace corvenda::testing
