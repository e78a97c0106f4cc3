#include "mirror/atomic_write.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "io/io.h"
#include "text/text.h"

namespace kel::mirror {

namespace {

constexpr mode_t kDefaultMode = 0644;

mode_t KeptMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return kDefaultMode;
  return st.st_mode & 0777;
}

// A file-size limit makes a write fail with EFBIG instead of killing kel,
// so that the temporary file is removed and the failure reported.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    restore_ = ::sigaction(SIGXFSZ, &ignore, &old_) == 0;
  }
  ~FileSizeSignalIgnored() {
    if (restore_) ::sigaction(SIGXFSZ, &old_, nullptr);
  }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct sigaction old_ {};
  bool restore_ = false;
};

error::Err WriteAll(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io::FileError("write", path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// Fills the temporary file and closes it. The mode is set before the flush
// so that the flush covers it too.
error::Err FillTemp(int fd, const std::string& tmp, std::string_view content, mode_t mode) {
  error::Err err = WriteAll(fd, tmp, content);
  if (!err && ::fchmod(fd, mode) != 0) err = io::FileError("chmod", tmp, errno);
  if (!err && ::fsync(fd) != 0) err = io::FileError("sync", tmp, errno);
  if (::close(fd) != 0 && !err) err = io::FileError("close", tmp, errno);
  return err;
}

bool SamePath(const std::string& path, const Identity& expected) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && Identity::Of(st) == expected;
}

}  // namespace

Identity Identity::Of(const struct stat& st) {
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool Identity::operator==(const Identity& o) const {
  return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
         modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
         changed.tv_nsec == o.changed.tv_nsec;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FileAt(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string target(resolved);
  std::free(resolved);
  return target;
}

error::Err AtomicWrite(const std::string& link, std::string_view content, const Identity* expected) {
  const std::string path = FileAt(link);
  const mode_t mode = KeptMode(path);
  const std::string dir = DirectoryOf(path);
  // A rename is durable only once its directory is flushed too. The
  // directory is opened first, so that one kel cannot flush fails the write
  // before the allowlist is replaced, not after.
  io::Fd directory;
  if (int failed = directory.Open(dir)) return io::FileError("open", dir, failed);
  std::string tmp = text::JoinPath({dir, ".allowlist-XXXXXX.tmp"});
  const FileSizeSignalIgnored file_size_signal;
  const int fd = ::mkostemps(tmp.data(), 4, O_CLOEXEC);
  if (fd < 0) return io::FileError("open", text::JoinPath({dir, ".allowlist-*.tmp"}), errno);
  error::Err err = FillTemp(fd, tmp, content, mode);
  // Another program's change since kel read the file must not be lost.
  if (!err && expected && !SamePath(path, *expected)) {
    err = error::Error{link + ": changed while kel was editing it; nothing changed"};
  }
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int rename_errno = errno;
    ::unlink(tmp.c_str());
    return error::Error{"rename " + tmp + " " + path + ": " + io::Reason(rename_errno)};
  }
  if (::fsync(directory.Get()) != 0) return io::FileError("sync", dir, errno);
  return std::nullopt;
}

}  // namespace kel::mirror
