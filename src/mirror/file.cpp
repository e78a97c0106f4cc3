#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "error/error.h"
#include "io/io.h"
#include "mirror/lines.h"
#include "mirror/mirror.h"
#include "mirror/mirror_internal.h"

namespace kel::mirror {

namespace {

constexpr mode_t kDefaultMode = 0644;

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t keptMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return kDefaultMode;
  return st.st_mode & 0777;
}

error::Err writeAll(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io::FileError("write", path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

constexpr std::size_t kBlock = 64 * 1024;

// A range of the allowlist into the temporary file, copied by the kernel
// where it can. Where it cannot, or fails, the bytes go through memory, so
// that a failure names the side it happened on.
error::Err copyRange(AllowlistFile& source, std::uint64_t offset, std::uint64_t length, int fd, const std::string& tmp) {
  auto from = static_cast<off_t>(offset);
  while (length > 0) {
    const ssize_t n = ::copy_file_range(source.Fd(), &from, fd, nullptr, length, 0);
    if (n > 0) {
      length -= static_cast<std::uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  std::string block;
  while (length > 0) {
    block.resize(std::min<std::uint64_t>(length, kBlock));
    const ssize_t n = ::pread(source.Fd(), block.data(), block.size(), from);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io::FileError("read", source.Path(), errno);
    if (n == 0) return error::Error{source.Path() + ": changed while kel was editing it; nothing changed"};
    if (error::Err err = writeAll(fd, tmp, std::string_view(block.data(), static_cast<std::size_t>(n)))) return err;
    from += n;
    length -= static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

error::Err writePieces(int fd, const std::string& tmp, const std::vector<Piece>& content, AllowlistFile* source) {
  for (const Piece& piece : content) {
    error::Err err = piece.from_file ? copyRange(*source, piece.offset, piece.length, fd, tmp)
                                    : writeAll(fd, tmp, piece.bytes);
    if (err) return err;
  }
  return std::nullopt;
}

// Fills the temporary file and closes it. The mode is set before the flush
// so that the flush covers it too.
error::Err fillTemp(int fd, const std::string& tmp, const std::vector<Piece>& content, AllowlistFile* source,
                   mode_t mode) {
  error::Err err = writePieces(fd, tmp, content, source);
  if (!err && ::fchmod(fd, mode) != 0) err = io::FileError("chmod", tmp, errno);
  if (!err && ::fsync(fd) != 0) err = io::FileError("sync", tmp, errno);
  if (::close(fd) != 0 && !err) err = io::FileError("close", tmp, errno);
  return err;
}

volatile sig_atomic_t lock_interrupted = 0;

void noteInterrupt(int) { lock_interrupted = 1; }

// Blocks in flock until the lock is free. SIGINT and SIGQUIT, unless kel was
// started with them ignored, end the wait instead of ending kel, and without
// SA_RESTART, so that the blocked flock returns. A signal that lands just
// before flock blocks is honoured once the lock comes free. Returns -1 with
// errno EINTR when the wait was interrupted.
int waitForLock(int fd) {
  constexpr int kSignals[] = {SIGINT, SIGQUIT};
  struct sigaction note {};
  note.sa_handler = noteInterrupt;
  sigemptyset(&note.sa_mask);
  struct sigaction old[2];
  bool caught[2] = {false, false};
  lock_interrupted = 0;
  for (int i = 0; i < 2; ++i) {
    if (::sigaction(kSignals[i], nullptr, &old[i]) == 0 && old[i].sa_handler != SIG_IGN) {
      caught[i] = ::sigaction(kSignals[i], &note, nullptr) == 0;
    }
  }
  int rc = -1;
  int lock_errno = EINTR;
  while (!lock_interrupted) {
    rc = ::flock(fd, LOCK_EX);
    lock_errno = errno;
    if (rc == 0 || lock_errno != EINTR) break;
  }
  for (int i = 0; i < 2; ++i) {
    if (caught[i]) ::sigaction(kSignals[i], &old[i], nullptr);
  }
  if (lock_interrupted) {
    errno = EINTR;
    return -1;
  }
  errno = lock_errno;
  return rc;
}

}  // namespace

error::Err atomicWrite(const std::string& path, const std::string& content) {
  return atomicWrite(path, {Piece{content}}, nullptr);
}

error::Err atomicWrite(const std::string& path, const std::vector<Piece>& content, AllowlistFile* source) {
  const mode_t mode = keptMode(path);
  const std::string dir = directoryOf(path);
  // A rename is durable only once its directory is flushed too. The
  // directory is opened first, so that one kel cannot flush fails the write
  // before the allowlist is replaced, not after.
  io::Fd directory;
  if (int failed = directory.Open(dir)) return io::FileError("open", dir, failed);
  std::string tmp = text::JoinPath({dir, ".allowlist-XXXXXX.tmp"});
  int fd = ::mkostemps(tmp.data(), 4, O_CLOEXEC);
  if (fd < 0) return io::FileError("open", text::JoinPath({dir, ".allowlist-*.tmp"}), errno);
  error::Err err = fillTemp(fd, tmp, content, source, mode);
  // The ranges copied from the file must be the ones that were read.
  if (!err && source && !source->Unchanged()) {
    err = error::Error{source->Path() + ": changed while kel was editing it; nothing changed"};
  }
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int rename_errno = errno;
    ::unlink(tmp.c_str());
    return error::Error{"rename " + tmp + " " + path + ": " + io::Reason(rename_errno)};
  }
  if (::fsync(directory.Get()) != 0) return io::FileError("sync", dir, errno);
  return std::nullopt;
}

const error::Err& AllowlistFile::Open() {
  if (opened_) return open_err_;
  opened_ = true;
  struct stat st;
  if (int failed = fd_.Open(path_)) {
    open_err_ = io::FileError("open", path_, failed);
  } else if (::fstat(fd_.Get(), &st) == 0) {
    size_ = static_cast<std::uint64_t>(st.st_size);
    changed_sec_ = st.st_mtim.tv_sec;
    changed_nsec_ = st.st_mtim.tv_nsec;
  }
  return open_err_;
}

bool AllowlistFile::Unchanged() const {
  struct stat st;
  if (fd_.Get() < 0 || ::fstat(fd_.Get(), &st) != 0) return false;
  return static_cast<std::uint64_t>(st.st_size) == size_ && st.st_mtim.tv_sec == changed_sec_ &&
         st.st_mtim.tv_nsec == changed_nsec_;
}

const error::Outcome<std::string>& AllowlistFile::Bytes() {
  if (bytes_) return *bytes_;
  if (const error::Err& err = Open()) {
    bytes_ = error::Outcome<std::string>{"", err};
    return *bytes_;
  }
  error::Outcome<std::string> all;
  all.value.reserve(size_);
  FileLines lines(fd_.Get(), path_);
  for (std::string_view line; lines.Next(line);) {
    all.value += line;
    if (lines.Fed()) all.value += '\n';
  }
  all.err = lines.Error();
  if (all.err) all.value.clear();
  bytes_ = std::move(all);
  return *bytes_;
}

FileLines::FileLines(int fd, const std::string& path, std::uint64_t start)
    : fd_(fd), path_(path), pos_(start), buffer_(kBlock, '\0'), offset_(start) {}

// Moves what is left to the front, grows the buffer when a line fills it,
// and reads more.
bool FileLines::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer_.data() + end_, buffer_.size() - end_, static_cast<off_t>(pos_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err_ = io::FileError("read", path_, errno);
      return false;
    }
    if (n == 0) eof_ = true;
    end_ += static_cast<std::size_t>(n);
    pos_ += static_cast<std::uint64_t>(n);
    return true;
  }
}

error::Err EditLock::Acquire(const std::string& path, const std::function<void()>& waiting) {
  const std::string dir = directoryOf(path);
  // Close-on-exec, so that a resolver that outlives a killed kel does not
  // keep the lock.
  fd_.Reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd_.Get() < 0) {
    // Without its directory the allowlist is missing, and reads as such.
    if (errno == ENOENT || errno == ENOTDIR) return io::FileError("open", path, errno);
    return io::FileError("open", dir, errno);
  }
  if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) return std::nullopt;
  if (errno != EWOULDBLOCK) return io::FileError("lock", dir, errno);
  waiting();
  const int rc = waitForLock(fd_.Get());
  const int lock_errno = errno;
  if (rc == 0) return std::nullopt;
  fd_.Close();
  if (lock_errno != EINTR) return io::FileError("lock", dir, lock_errno);
  interrupted_ = true;
  return error::Error{"interrupted while waiting for another kel to finish editing " + path + "; nothing changed"};
}

}  // namespace kel::mirror
