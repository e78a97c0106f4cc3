// Reading a child's pipes while it runs: what Capture and RunBar share.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string_view>

#include "io/io.h"
#include "run/signals.h"

namespace kel::run {

// The bytes of a child's output pipe, read until it ends; meanwhile what
// arrives on its error pipe, when it has one, goes to the error sink. Once
// kel was told to stop and the child has ended, reading stops at once,
// whoever else still holds the pipes open (a helper that pacman left
// behind). The stop signals stay blocked while it lives but for the waits,
// so that a signal can never slip in between the look and the wait.
class ChildPipes : public io::ByteSource {
 public:
  using ErrorSink = std::function<void(std::string_view)>;

  ChildPipes(pid_t child, const StopSignals& signals, int out, int err, ErrorSink on_errors);
  ~ChildPipes() override;
  ChildPipes(const ChildPipes&) = delete;
  ChildPipes& operator=(const ChildPipes&) = delete;

  std::size_t Read(char* buf, std::size_t n) override;
  int ReadError() const override { return error_; }
  // Reads the error pipe to its end, after the output pipe ended.
  void Finish();

 private:
  // Waits until a pipe can be read; false when reading is over.
  bool Wait(bool for_out);
  void ReadErrors();
  bool ChildEnded() const;

  pid_t child_;
  sigset_t unblocked_{};
  int out_;
  int err_;
  ErrorSink on_errors_;
  int error_ = 0;
  bool stopped_ = false;
};

}  // namespace kel::run
