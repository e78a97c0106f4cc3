// The one owner of kel's signal handlers: while a child runs or kel waits
// for a lock, the signals that would end kel are noted instead, and the
// dispositions that were there before come back when the wait is over.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <array>

namespace kel::run {

// What a child is sent when kel is told to stop, for each kind of stop kel
// notes; 0 sends nothing. Each program gets the signal it stops cleanly on.
struct Relay {
  int interrupt = 0;  // for SIGINT and SIGQUIT
  int terminate = 0;  // for SIGTERM
  int hang_up = 0;    // for SIGHUP
};

class StopSignals {
 public:
  // What kel waits for: the edit lock only notes the terminal's interrupt
  // and quit; a child also gets a terminate or hang-up passed on to it.
  enum class Wait { kLock, kChild };

  // Installs the handlers; a signal that kel was started with ignored stays
  // ignored. They interrupt a blocking call (no SA_RESTART), so that a wait
  // in flock or poll returns to look.
  explicit StopSignals(Wait wait);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Where a stop is passed on, as relay says: a process, or with a negative
  // number a process group. One that was noted before is passed on now.
  void Forward(pid_t target, const Relay& relay);
  // Passes nothing on any more: the child has ended and is about to be
  // reaped, after which its number may name another process.
  void Forget();
  // The first stop signal noted since kel started, 0 for none.
  static int Noted();
  // The mask that blocks the noted signals, for ppoll's atomic unblock.
  const sigset_t& Blocked() const { return blocked_; }

 private:
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 4> saved_{};
  std::array<bool, 4> installed_{};
  sigset_t blocked_{};
};

}  // namespace kel::run
