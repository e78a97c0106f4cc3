/*
 * Reads a child's standard output while draining its error output into a callback. The stop
 * signals stay blocked for the object's lifetime, and ppoll lets them in only while waiting. Read
 * returns bytes from standard output, or 0 at end or failure. Finish abandons standard output and
 * drains the errors. After a stop signal is noted, waits tick every 100 ms until the child has
 * ended.
 */
#include "run/pipes.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace kel::run {

namespace {

// How often kel looks whether a stopped child has ended.
constexpr timespec kStopTick = {0, 100 * 1000 * 1000};

}  // namespace

// Saves the earlier mask in unblocked_, which ppoll applies inside Wait.
ChildPipes::ChildPipes(pid_t child, const StopSignals& signals, int out, int err, ErrorSink on_errors)
    : child_(child), out_(out), err_(err), on_errors_(std::move(on_errors)) {
  ::sigprocmask(SIG_BLOCK, &signals.Blocked(), &unblocked_);
}

ChildPipes::~ChildPipes() { ::sigprocmask(SIG_SETMASK, &unblocked_, nullptr); }

bool ChildPipes::ChildEnded() const {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by the one wait that reports it.
  return ::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

bool ChildPipes::Wait(bool for_out) {
  for (;;) {
    // Once set, stopped_ makes every later Wait return false at once.
    if (stopped_ || (StopSignals::Noted() != 0 && ChildEnded())) {
      stopped_ = true;
      return false;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (for_out && out_ >= 0) fds[count++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
    // Both pipes are closed, so there is nothing left to wait on.
    if (count == 0) return false;
    const timespec* timeout = StopSignals::Noted() != 0 ? &kStopTick : nullptr;
    const int ready = ::ppoll(fds, count, timeout, &unblocked_);
    if (ready < 0 && errno != EINTR) {
      error_ = errno;
      return false;
    }
    if (ready <= 0) continue;
    // The error pipe is always the last entry in fds, so its bytes reach on_errors_ before Wait
    // reports standard output.
    if (err_ >= 0 && fds[count - 1].revents != 0) ReadErrors();
    if (for_out && out_ >= 0 && fds[0].revents != 0) return true;
  }
}

void ChildPipes::ReadErrors() {
  char buf[16 * 1024];
  const ssize_t got = ::read(err_, buf, sizeof buf);
  if (got > 0) {
    if (on_errors_) on_errors_(std::string_view(buf, static_cast<std::size_t>(got)));
  } else if (got == 0 || errno != EINTR) {
    err_ = -1;
  }
}

std::size_t ChildPipes::Read(char* buf, std::size_t n) {
  while (out_ >= 0 && Wait(true)) {
    const ssize_t got = ::read(out_, buf, n);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) {
      out_ = -1;
    } else if (errno != EINTR) {
      error_ = errno;
      out_ = -1;
    }
  }
  return 0;
}

void ChildPipes::Finish() {
  // Finish drops the rest of standard output, so Wait(false) drains only the errors.
  out_ = -1;
  while (err_ >= 0 && Wait(false)) {
  }
}

}  // namespace kel::run
