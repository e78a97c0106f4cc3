#include "run/signals.h"

#include <csignal>
#include <cstddef>

namespace kel::run {

namespace {

// Written only by the handler and read by the waits: a signal handler can
// reach no object, so these two are the process's whole signal state.
volatile std::sig_atomic_t noted = 0;
volatile pid_t forward_to = 0;

extern "C" void NoteStop(int sig) {
  if (noted == 0) noted = sig;
  // The child, not kel, decides how to end: sudo passes the signal on to
  // pacman, which finishes or rolls back its transaction first.
  if ((sig == SIGTERM || sig == SIGHUP) && forward_to > 0) ::kill(forward_to, sig);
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
  forward_to = 0;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &saved_[i], nullptr);
  }
}

void StopSignals::Forward(pid_t child) {
  forward_to = child;
  const int sig = noted;
  if (sig == SIGTERM || sig == SIGHUP) ::kill(child, sig);
}

int StopSignals::Noted() { return noted; }

}  // namespace kel::run
