// Starting outside programs: the Runner interface and Real, the one
// implementation that starts real child processes.
#pragma once

#include <string>
#include <vector>

#include "error/error.h"
#include "text/text.h"

namespace kel::run {

using Args = std::vector<std::string>;

class Runner {
 public:
  virtual ~Runner() = default;
  // Runs program with stdin from the null device and stderr discarded;
  // returns what it wrote to stdout, also when it failed.
  virtual error::Outcome<std::string> Capture(const std::string& program, const Args& args) = 0;
  // Runs program on the process's own standard streams.
  virtual error::Err Run(const std::string& program, const Args& args) = 0;
  // Runs program with its stdout drawn as progress bars on the process's
  // standard error, headed by label.
  virtual error::Err RunBar(const std::string& label, const std::string& program, const Args& args) = 0;
  // True once the user pressed Ctrl-C (or sent quit) while a child ran: the
  // child was left to finish, and the caller stops after reporting it.
  virtual bool Interrupted() const { return false; }
};

class Real : public Runner {
 public:
  error::Outcome<std::string> Capture(const std::string& program, const Args& args) override;
  error::Err Run(const std::string& program, const Args& args) override;
  error::Err RunBar(const std::string& label, const std::string& program, const Args& args) override;
  bool Interrupted() const override;
};

// Finds program on PATH: the entries in order, the first executable regular
// file wins; a match through a relative entry is refused. A name with a
// slash is taken as the path itself.
error::Outcome<std::string> LookPath(const std::string& program);

}  // namespace kel::run
