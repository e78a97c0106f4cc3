// The front end: alias rewriting, dispatch on the first word, usage and
// version texts, and the command branches.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"

namespace kel::cli {

extern const std::string_view kVersion;
extern const std::string_view kUsage;

// Runs one request and returns its exit status: 0, 1 or 2.
int Run(const std::vector<std::string>& args, run::Runner& runner, std::istream& in, std::ostream& out,
        std::ostream& err);

// Rewrites a leading pacman-style alias (-S, -R, -Ss, -Syu) into its command.
std::vector<std::string> normalize(const std::vector<std::string>& args);

}  // namespace kel::cli
