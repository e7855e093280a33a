// Files of the tests: the bytes of a file, and a path of this process's own among the tests'
// temporary files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_bench {

// The whole file, byte for byte; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// NAME.PID in the tests' temporary directory, so that test binaries running side by side do not
// share the file.
inline std::string temp_path(const std::string &name) {
  return ::testing::TempDir() + name + "." + std::to_string(getpid());
}

}  // namespace testing_bench
