#include "run/signals.h"

#include <csignal>
#include <cstddef>

namespace kel::run {

namespace {

// Written only by the handler and by Forward, read by the waits: a signal
// handler can reach no object, so these are the process's whole signal
// state. forward_to is set last and cleared first, so the handler never
// sees a target with another child's relay.
volatile std::sig_atomic_t noted = 0;
volatile pid_t forward_to = 0;
volatile std::sig_atomic_t on_interrupt = 0;
volatile std::sig_atomic_t on_terminate = 0;
volatile std::sig_atomic_t on_hang_up = 0;

int PassedOn(int sig) {
  if (sig == SIGTERM) return on_terminate;
  if (sig == SIGHUP) return on_hang_up;
  return on_interrupt;
}

// The child, not kel, decides how to end: it gets the signal it stops
// cleanly on (pacman finishes or rolls back on SIGINT and SIGHUP, and dies
// at once of SIGTERM), and kel waits for it.
extern "C" void NoteStop(int sig) {
  if (noted == 0) noted = sig;
  const pid_t target = forward_to;
  if (target == 0) return;
  if (const int passed = PassedOn(sig)) ::kill(target, passed);
}

}  // namespace

StopSignals::StopSignals(Wait wait) {
  struct sigaction note {};
  note.sa_handler = NoteStop;
  sigemptyset(&note.sa_mask);
  sigemptyset(&blocked_);
  const std::size_t count = wait == Wait::kChild ? kSignals.size() : 2;
  for (std::size_t i = 0; i < count; ++i) {
    if (::sigaction(kSignals[i], nullptr, &saved_[i]) != 0 || saved_[i].sa_handler == SIG_IGN) continue;
    installed_[i] = ::sigaction(kSignals[i], &note, nullptr) == 0;
    if (installed_[i]) sigaddset(&blocked_, kSignals[i]);
  }
}

StopSignals::~StopSignals() {
  Forget();
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &saved_[i], nullptr);
  }
}

void StopSignals::Forward(pid_t target, const Relay& relay) {
  // Blocked meanwhile, so that a stop that lands now is passed on once.
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &blocked_, &before);
  forward_to = 0;
  on_interrupt = relay.interrupt;
  on_terminate = relay.terminate;
  on_hang_up = relay.hang_up;
  forward_to = target;
  if (const int sig = noted; sig != 0) {
    if (const int passed = PassedOn(sig)) ::kill(target, passed);
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void StopSignals::Forget() { forward_to = 0; }

int StopSignals::Noted() { return noted; }

}  // namespace kel::run
