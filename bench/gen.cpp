// Writes one benchmark input to standard output: gen pacman HITS | flatpak
// ROWS | transaction BYTES | changing BYTES | allowlist ENTRIES; or, with
// gen by-line FILE, FILE itself, one write per line, as a child that
// flushes every line writes it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "data.h"

namespace {

// Holds no more than a line, so that its memory is not counted against
// the program it feeds.
int ByLine(const char* path) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return 1;
  char* line = nullptr;
  std::size_t capacity = 0;
  int status = 0;
  for (ssize_t n; status == 0 && (n = ::getline(&line, &capacity, in)) > 0;) {
    for (const char* at = line; n > 0;) {
      const ssize_t written = ::write(1, at, static_cast<std::size_t>(n));
      if (written <= 0) {
        status = 1;
        break;
      }
      at += written;
      n -= written;
    }
  }
  std::free(line);
  std::fclose(in);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: gen pacman|flatpak|transaction|changing|allowlist COUNT | gen by-line FILE\n");
    return 2;
  }
  if (std::strcmp(argv[1], "by-line") == 0) return ByLine(argv[2]);
  const std::size_t count = std::strtoull(argv[2], nullptr, 10);
  std::string out;
  if (std::strcmp(argv[1], "pacman") == 0) {
    out = kel::bench::PacmanHits(count);
  } else if (std::strcmp(argv[1], "flatpak") == 0) {
    out = kel::bench::FlatpakRows(count);
  } else if (std::strcmp(argv[1], "transaction") == 0) {
    out = kel::bench::Transaction(count);
  } else if (std::strcmp(argv[1], "changing") == 0) {
    out = kel::bench::ChangingTransaction(count);
  } else if (std::strcmp(argv[1], "allowlist") == 0) {
    out = kel::bench::Allowlist(count);
  } else {
    std::fprintf(stderr, "gen: unknown input %s\n", argv[1]);
    return 2;
  }
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
