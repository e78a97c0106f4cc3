// The front end: alias rewriting, the usage and version texts, and the
// dispatch of the first word to its command.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "run/run.h"
#include "text/text.h"

namespace kel::cli {

// Which of kel's streams are terminals: only there may lines be coloured.
struct Terminal {
  bool out = false;
  bool err = false;
  bool in = false;  // a person may answer kel's questions
};

// Runs one request and returns its exit status.
int Run(const Words& args, run::Runner& runner, std::istream& in, std::ostream& out, std::ostream& err,
        Terminal terminal = {});

}  // namespace kel::cli
