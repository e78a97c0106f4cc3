#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mirror/lines.h"
#include "mirror/mirror.h"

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

text::Err writeAll(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return text::FileError("write", path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

constexpr std::size_t kBlock = 64 * 1024;

// A range of the allowlist into the temporary file, copied by the kernel
// where it can. Where it cannot, or fails, the bytes go through memory, so
// that a failure names the side it happened on.
text::Err copyRange(AllowlistFile& source, std::uint64_t offset, std::uint64_t length, int fd, const std::string& tmp) {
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
    if (n < 0) return text::FileError("read", source.Path(), errno);
    if (n == 0) return text::Error{source.Path() + ": changed while kel was editing it; nothing changed"};
    if (text::Err err = writeAll(fd, tmp, std::string_view(block.data(), static_cast<std::size_t>(n)))) return err;
    from += n;
    length -= static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

text::Err writePieces(int fd, const std::string& tmp, const std::vector<Piece>& content, AllowlistFile* source) {
  for (const Piece& piece : content) {
    text::Err err = piece.from_file ? copyRange(*source, piece.offset, piece.length, fd, tmp)
                                    : writeAll(fd, tmp, piece.bytes);
    if (err) return err;
  }
  return std::nullopt;
}

// Fills the temporary file and closes it. The mode is set before the flush
// so that the flush covers it too.
text::Err fillTemp(int fd, const std::string& tmp, const std::vector<Piece>& content, AllowlistFile* source,
                   mode_t mode) {
  text::Err err = writePieces(fd, tmp, content, source);
  if (!err && ::fchmod(fd, mode) != 0) err = text::FileError("chmod", tmp, errno);
  if (!err && ::fsync(fd) != 0) err = text::FileError("sync", tmp, errno);
  if (::close(fd) != 0 && !err) err = text::FileError("close", tmp, errno);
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

text::Err atomicWrite(const std::string& path, const std::string& content) {
  return atomicWrite(path, {Piece{content}}, nullptr);
}

text::Err atomicWrite(const std::string& path, const std::vector<Piece>& content, AllowlistFile* source) {
  const mode_t mode = keptMode(path);
  const std::string dir = directoryOf(path);
  // A rename is durable only once its directory is flushed too. The
  // directory is opened first, so that one kel cannot flush fails the write
  // before the allowlist is replaced, not after.
  text::OpenFile directory(dir);
  if (directory.fd < 0) return text::FileError("open", dir, directory.open_errno);
  std::string tmp = text::JoinPath({dir, ".allowlist-XXXXXX.tmp"});
  int fd = ::mkostemps(tmp.data(), 4, O_CLOEXEC);
  if (fd < 0) return text::FileError("open", text::JoinPath({dir, ".allowlist-*.tmp"}), errno);
  text::Err err = fillTemp(fd, tmp, content, source, mode);
  // The ranges copied from the file must be the ones that were read.
  if (!err && source && !source->Unchanged()) {
    err = text::Error{source->Path() + ": changed while kel was editing it; nothing changed"};
  }
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int rename_errno = errno;
    ::unlink(tmp.c_str());
    return text::Error{"rename " + tmp + " " + path + ": " + text::Reason(rename_errno)};
  }
  if (::fsync(directory.fd) != 0) return text::FileError("sync", dir, errno);
  return std::nullopt;
}

AllowlistFile::~AllowlistFile() {
  if (fd_ >= 0) ::close(fd_);
}

const text::Err& AllowlistFile::Open() {
  if (opened_) return open_err_;
  opened_ = true;
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0) {
    open_err_ = text::FileError("open", path_, errno);
  } else if (::fstat(fd_, &st) == 0) {
    size_ = static_cast<std::uint64_t>(st.st_size);
    changed_sec_ = st.st_mtim.tv_sec;
    changed_nsec_ = st.st_mtim.tv_nsec;
  }
  return open_err_;
}

bool AllowlistFile::Unchanged() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  return static_cast<std::uint64_t>(st.st_size) == size_ && st.st_mtim.tv_sec == changed_sec_ &&
         st.st_mtim.tv_nsec == changed_nsec_;
}

const text::Outcome<std::string>& AllowlistFile::Bytes() {
  if (bytes_) return *bytes_;
  if (const text::Err& err = Open()) {
    bytes_ = text::Outcome<std::string>{"", err};
    return *bytes_;
  }
  text::Outcome<std::string> all;
  all.value.reserve(size_);
  FileLines lines(fd_, path_);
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
      err_ = text::FileError("read", path_, errno);
      return false;
    }
    if (n == 0) eof_ = true;
    end_ += static_cast<std::size_t>(n);
    pos_ += static_cast<std::uint64_t>(n);
    return true;
  }
}

EditLock::~EditLock() {
  if (fd_ >= 0) ::close(fd_);
}

text::Err EditLock::Acquire(const std::string& path, const std::function<void()>& waiting) {
  const std::string dir = directoryOf(path);
  // Close-on-exec, so that a resolver that outlives a killed kel does not
  // keep the lock.
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    // Without its directory the allowlist is missing, and reads as such.
    if (errno == ENOENT || errno == ENOTDIR) return text::FileError("open", path, errno);
    return text::FileError("open", dir, errno);
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
  if (errno != EWOULDBLOCK) return text::FileError("lock", dir, errno);
  waiting();
  const int rc = waitForLock(fd_);
  const int lock_errno = errno;
  if (rc == 0) return std::nullopt;
  ::close(fd_);
  fd_ = -1;
  if (lock_errno != EINTR) return text::FileError("lock", dir, lock_errno);
  interrupted_ = true;
  return text::Error{"interrupted while waiting for another kel to finish editing " + path + "; nothing changed"};
}

}  // namespace kel::mirror
