#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "error/error.h"
#include "io/io.h"
#include "mirror/atomic_write.h"
#include "mirror/mirror.h"
#include "run/signals.h"

namespace kel::mirror {

namespace {

// Blocks in flock until the lock is free, or returns -1 with errno EINTR
// once SIGINT or SIGQUIT was noted. The handlers are the caller's, in place
// before the wait is announced; a signal that lands just before flock
// blocks is honoured once the lock comes free.
int WaitForLock(int fd) {
  for (;;) {
    if (run::StopSignals::Noted() != 0) {
      errno = EINTR;
      return -1;
    }
    if (::flock(fd, LOCK_EX) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

error::Err EditLock::Acquire(const std::string& path, const std::function<void()>& waiting) {
  // The lock of the directory the file is replaced in.
  const std::string dir = DirectoryOf(FileAt(path));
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
  // Ctrl-C right after the notice must end the wait, not kel.
  const run::StopSignals signals(run::StopSignals::Wait::kLock);
  waiting();
  const int rc = WaitForLock(fd_.Get());
  const int lock_errno = errno;
  if (rc == 0) return std::nullopt;
  fd_.Close();
  if (lock_errno != EINTR) return io::FileError("lock", dir, lock_errno);
  interrupted_ = true;
  return error::Error{"interrupted while waiting for another kel to finish editing " + path + "; nothing changed"};
}

}  // namespace kel::mirror
