#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "io/io.h"
#include "run/run.h"
#include "text/text.h"

int main(int argc, char** argv) {
  kel::Words args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // A reader that goes away (kel install x 2>&1 | head) must not end kel
  // while flatpak still writes into its pipe: writes fail instead, and kel
  // drains the child to its end. Children start with the default again.
  std::signal(SIGPIPE, SIG_IGN);
  kel::io::KeepStandardDescriptors();
  kel::run::Real runner;
  // Standard input is read one byte at a time, so that an answer read here
  // leaves the rest of the input to the programs kel starts.
  kel::io::FdBuf stdin_buf(0, 1);
  std::istream in(&stdin_buf);
  const kel::cli::Terminal terminal{::isatty(1) == 1, ::isatty(2) == 1, ::isatty(0) == 1};
  // Results go out through a buffer that keeps the first failed write, so
  // that a full disk or a closed output fails the command. std::cout stays
  // the name of the stream: the runner flushes it before a child starts.
  kel::io::FdOutBuf out_buf(1, 64 * 1024);
  std::streambuf* const standard = std::cout.rdbuf(&out_buf);
  const int status = kel::cli::Run(args, runner, in, std::cout, std::cerr, terminal);
  std::cout.flush();
  std::cout.rdbuf(standard);
  return status;
}
