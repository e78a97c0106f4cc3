// What the fuzz targets share: invariant checks that keep the failing input,
// a scratch directory for targets that read files, and the split of an input
// into a first line of parameters and the bytes under test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "text/text.h"

namespace kel::fuzz {

// Aborting makes libFuzzer report the input as a crash and save it.
[[noreturn]] inline void Fail(const char* invariant, std::string_view detail) {
  std::fprintf(stderr, "invariant broken: %s\n  %s\n", invariant, text::Quote(detail).c_str());
  std::abort();
}

#define KEL_CHECK(cond, detail)                      \
  do {                                               \
    if (!(cond)) ::kel::fuzz::Fail(#cond, (detail)); \
  } while (0)

inline std::string_view Bytes(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The first line of an input and what follows it.
struct Input {
  std::string_view head;
  std::string_view rest;
};

inline Input SplitHead(std::string_view data) {
  std::size_t nl = data.find('\n');
  if (nl == std::string_view::npos) return {data, {}};
  return {data.substr(0, nl), data.substr(nl + 1)};
}

// One directory per process, made on first use under TMPDIR, else on tmpfs
// when there is one, since the allowlist writer syncs every file it writes.
inline const std::string& ScratchDir() {
  // Never destroyed: the exit handler that removes the directory runs after
  // the destructors of statics made before it was registered.
  static const std::string& dir = *new std::string([] {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string tmpl = tmpdir && *tmpdir ? tmpdir : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    tmpl += "/kel-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDir(), ignored);
    });
    return tmpl;
  }());
  return dir;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

inline std::string ReadFile(const std::string& path) {
  std::string content;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return content;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) content.append(buffer, n);
  std::fclose(f);
  return content;
}

}  // namespace kel::fuzz
