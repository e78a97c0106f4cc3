// The one owner of kel's signal handlers: while a child runs or kel waits
// for a lock, the signals that would end kel are noted instead, and the
// dispositions that were there before come back when the wait is over.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <array>

namespace kel::run {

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

  // The child that a terminate or hang-up is passed on to; one that was
  // noted before the child existed is passed on now.
  void Forward(pid_t child);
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
