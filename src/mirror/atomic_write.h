// Replacing the allowlist in one step: a temporary file beside it, flushed,
// renamed over it, and its directory flushed.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <string_view>

#include "error/error.h"

namespace kel::mirror {

// What says that a path still names the file kel read.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static Identity Of(const struct stat& st);
  bool operator==(const Identity& other) const;
};

// The directory a path names its file in: "." when it has none.
std::string DirectoryOf(const std::string& path);

// The file that path names: where a symbolic link points, so that an edit
// replaces that file and the link stays a link; else path itself.
std::string FileAt(const std::string& path);

// Writes content to a temporary file in the directory of the file that
// link names (FileAt), with that file's permission bits (0644 when there is
// none), flushes it and renames it over that file. When expected is given,
// the file must still be of that identity just before the rename. Any
// failure removes the temporary file and leaves the file as it was.
error::Err AtomicWrite(const std::string& link, std::string_view content, const Identity* expected = nullptr);

}  // namespace kel::mirror
