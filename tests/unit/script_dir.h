// A temporary directory of small shell scripts that stand in for desktop programs.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace corvenda::testing {

class ScriptDir {
 public:
  ScriptDir() {
    char tmpl[] = "/tmp/corvenda-child-test.XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~ScriptDir() { std::filesystem::remove_all(path_); }
  ScriptDir(const ScriptDir&) = delete;
  ScriptDir& operator=(const ScriptDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Writes an executable /bin/sh script with this body and returns its path.
  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
    std::string p = file(name);
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace corvenda::testing
