// A temporary directory for one test, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kel::testing {

class ScopedTempDir {
 public:
  ScopedTempDir() = default;
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir() { Cleanup(); }

  // Makes a fresh directory /tmp/kel-NAME-XXXXXX (after removing the one
  // made before, if any); false when it cannot. Always /tmp, not TMPDIR, so
  // that a path stays short and has no character a test must quote.
  bool Create(const std::string& name) {
    Cleanup();
    std::string pattern = "/tmp/kel-" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    path_ = pattern;
    return true;
  }

  // Removes the directory and what it holds; nothing when there is none.
  void Cleanup() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }

  const std::string& Path() const { return path_; }

  // Writes bytes to relative (parent directories made) and returns the
  // full path.
  std::string Write(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path full = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary | std::ios::trunc) << bytes;
    return full.string();
  }

  // What relative holds, or "" when it cannot be read.
  std::string Read(const std::string& relative) const {
    std::ifstream in(std::filesystem::path(path_) / relative, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

 private:
  std::string path_;
};

}  // namespace kel::testing
