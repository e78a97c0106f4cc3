// Starting outside programs: the Runner interface and Real, the one
// implementation that starts real child processes.
#pragma once

#include <string>
#include <vector>

#include "error/error.h"
#include "run/output.h"
#include "text/text.h"

namespace kel::run {

// How a child ended, and whether kel was told to stop meanwhile.
struct Ran {
  // Why it did not start, or how it ended when not with status 0.
  error::Err failure;
  // The interrupt, quit, terminate or hang-up that kel noted while it ran
  // (or before: then nothing started); 0 for none.
  int stop_signal = 0;
  // The program is not on PATH, so it never started.
  bool not_found = false;

  bool Stopped() const { return stop_signal != 0; }
};

// What a captured child wrote, besides how it ended.
struct Captured : Ran {
  // Its standard output, also when it failed.
  Output out;
  // Its error stream, kept apart and never shown by itself.
  std::string errors;
};

class Runner {
 public:
  virtual ~Runner() = default;
  // Runs program with stdin from the null device, collecting what it
  // writes on stdout and on stderr.
  virtual Captured Capture(const std::string& program, const Words& args) = 0;
  // Runs program on the process's own standard streams.
  virtual Ran Run(const std::string& program, const Words& args) = 0;
  // Runs program with its stdout drawn as progress bars on the process's
  // standard error, headed by label.
  virtual Ran RunBar(const std::string& label, const std::string& program, const Words& args) = 0;
};

class Real : public Runner {
 public:
  Real();
  Captured Capture(const std::string& program, const Words& args) override;
  Ran Run(const std::string& program, const Words& args) override;
  Ran RunBar(const std::string& label, const std::string& program, const Words& args) override;
};

// Finds program on PATH: the entries in order, the first executable regular
// file wins; a match through a relative entry is refused. A name with a
// slash is taken as the path itself.
error::Outcome<std::string> LookPath(const std::string& program);

}  // namespace kel::run
