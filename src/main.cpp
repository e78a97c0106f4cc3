#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "run/run.h"
#include "text/text.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  kel::run::Real runner;
  // Standard input is read one byte at a time, so that an answer read here
  // leaves the rest of the input to the programs kel starts.
  kel::text::FdBuf stdin_buf(0, 1);
  std::istream in(&stdin_buf);
  return kel::cli::Run(args, runner, in, std::cout, std::cerr);
}
