// Writes one benchmark input to standard output: gen pacman HITS | flatpak
// ROWS | transaction BYTES | allowlist ENTRIES.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen pacman|flatpak|transaction|allowlist COUNT\n");
    return 2;
  }
  const std::size_t count = std::strtoull(argv[2], nullptr, 10);
  std::string out;
  if (std::strcmp(argv[1], "pacman") == 0) {
    out = kel::bench::PacmanHits(count);
  } else if (std::strcmp(argv[1], "flatpak") == 0) {
    out = kel::bench::FlatpakRows(count);
  } else if (std::strcmp(argv[1], "transaction") == 0) {
    out = kel::bench::Transaction(count);
  } else if (std::strcmp(argv[1], "allowlist") == 0) {
    out = kel::bench::Allowlist(count);
  } else {
    std::fprintf(stderr, "gen: unknown input %s\n", argv[1]);
    return 2;
  }
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
