// In-process throughput of the readers and renderers that see the most
// bytes: pacman's and flatpak's search output, the formatted results, and
// flatpak's transaction output under the progress display.
#include <benchmark/benchmark.h>

#include <sstream>
#include <streambuf>

#include "data.h"
#include "io/io.h"
#include "progress/progress.h"
#include "query/query.h"

namespace {

// Swallows what the progress display draws.
class NullBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void BM_ParsePacman(benchmark::State& state) {
  const std::string input = kel::bench::PacmanHits(30000);
  for (auto _ : state) benchmark::DoNotOptimize(kel::query::ParsePacman(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ParsePacman)->Unit(benchmark::kMillisecond);

void BM_ParseFlatpak(benchmark::State& state) {
  const std::string input = kel::bench::FlatpakRows(30000);
  for (auto _ : state) benchmark::DoNotOptimize(kel::query::ParseFlatpak(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ParseFlatpak)->Unit(benchmark::kMillisecond);

void BM_Format(benchmark::State& state) {
  const kel::query::Results results = kel::query::ParsePacman(kel::bench::PacmanHits(30000));
  const std::size_t bytes = kel::query::Format(results).size();
  for (auto _ : state) benchmark::DoNotOptimize(kel::query::Format(results));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Format)->Unit(benchmark::kMillisecond);

void BM_Render(benchmark::State& state) {
  const std::string input = kel::bench::Transaction(16 << 20);
  NullBuf null;
  std::ostream out(&null);
  for (auto _ : state) {
    kel::io::TextSource in(input);
    benchmark::DoNotOptimize(kel::progress::Render(in, out, 24, ""));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
