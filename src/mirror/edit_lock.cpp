#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "error/error.h"
#include "io/io.h"
#include "mirror/atomic_write.h"
#include "mirror/mirror.h"

namespace kel::mirror {

namespace {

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

error::Err EditLock::Acquire(const std::string& path, const std::function<void()>& waiting) {
  const std::string dir = DirectoryOf(path);
  // Close-on-exec, so that a resolver that outlives a killed kel does not
  // keep the lock.
  fd_.Reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd_.Get() < 0) {
    // Without its directory the allowlist is missing, and reads as such.
    if (errno == ENOENT || errno == ENOTDIR) {
      missing_ = true;
      return io::FileError("open", path, errno);
    }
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
