// In-process throughput of the readers and renderers that see the most
// bytes: pacman's and flatpak's search output, the formatted results, and
// flatpak's transaction output under the progress display. Each runs on
// the shape of the benchmark's own data and on a shape that is worst for
// it; the label of each says which (without commas: scripts/bench reads
// the labels from CSV).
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
  // Returning not_eof(c) reports every single-character write as a success, so the stream never
  // sets its bad state while Render draws.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  // Claiming all n bytes written lets the ostream go on accepting output, which is then dropped.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The input is built once by the caller; only parse is timed, and throughput is iterations times
// the input's size.
template <typename Parse>
void Parsing(benchmark::State& state, const std::string& input, Parse parse, const char* shape) {
  // DoNotOptimize keeps each result alive so the parse cannot be dropped as unused.
  for (auto _ : state) benchmark::DoNotOptimize(parse(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  // The kB figure is integer division by 1000, so 1999 bytes shows as 1 kB.
  state.SetLabel(std::to_string(input.size() / 1000) + " kB: " + shape);
}

void BM_ParsePacman(benchmark::State& state) {
  Parsing(state, kel::bench::PacmanHits(30000), kel::query::ParsePacman,
          "30000 hits of a header and a description of 50 bytes");
}
BENCHMARK(BM_ParsePacman)->Unit(benchmark::kMillisecond);

void BM_ParsePacman_MostHits(benchmark::State& state) {
  Parsing(state, kel::bench::PacmanShortHits(300000), kel::query::ParsePacman,
          "300000 headers of 11 bytes without descriptions");
}
BENCHMARK(BM_ParsePacman_MostHits)->Unit(benchmark::kMillisecond);

void BM_ParsePacman_LongestLines(benchmark::State& state) {
  Parsing(state, kel::bench::PacmanLongHits(1000), kel::query::ParsePacman,
          "1000 hits with descriptions of 4 kB in several scripts");
}
BENCHMARK(BM_ParsePacman_LongestLines)->Unit(benchmark::kMillisecond);

void BM_ParseFlatpak(benchmark::State& state) {
  Parsing(state, kel::bench::FlatpakRows(30000), kel::query::ParseFlatpak, "30000 rows of six columns in 89 bytes");
}
BENCHMARK(BM_ParseFlatpak)->Unit(benchmark::kMillisecond);

void BM_ParseFlatpak_MostHits(benchmark::State& state) {
  Parsing(state, kel::bench::FlatpakShortRows(300000), kel::query::ParseFlatpak,
          "300000 rows of four one-byte columns");
}
BENCHMARK(BM_ParseFlatpak_MostHits)->Unit(benchmark::kMillisecond);

void Formatting(benchmark::State& state, const std::string& input, const char* shape) {
  // Parsing happens once, before timing, so only Format is measured.
  const kel::query::Results results = kel::query::ParsePacman(input);
  // Throughput is counted in bytes of formatted output, not of the pacman input.
  const std::size_t bytes = kel::query::Format(results).size();
  for (auto _ : state) benchmark::DoNotOptimize(kel::query::Format(results));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetLabel(std::to_string(bytes / 1000) + " kB printed from " + shape);
}

void BM_Format(benchmark::State& state) { Formatting(state, kel::bench::PacmanHits(30000), "30000 ASCII hits"); }
BENCHMARK(BM_Format)->Unit(benchmark::kMillisecond);

void BM_Format_SeveralScripts(benchmark::State& state) {
  Formatting(state, kel::bench::PacmanLongHits(1000), "1000 hits whose descriptions of 4 kB are in several scripts");
}
BENCHMARK(BM_Format_SeveralScripts)->Unit(benchmark::kMillisecond);

void Rendering(benchmark::State& state, const std::string& input, const char* label, const char* shape) {
  NullBuf null;
  std::ostream out(&null);
  for (auto _ : state) {
    // A TextSource is made inside the loop, so each Render gets its own source over the whole
    // input.
    kel::io::TextSource in(input);
    benchmark::DoNotOptimize(kel::progress::Render(in, out, 24, label));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
  // Shifting by 20 gives whole MiB: the 16 << 20 inputs, which end a little past 16 MiB, show as
  // 16.
  state.SetLabel(std::to_string(input.size() >> 20) + " MiB: " + shape);
}

void BM_Render(benchmark::State& state) {
  // With 16 << 20 bytes each of the 20 items gets 838860 bytes; lines = 838860 / 60 = 13981, so
  // pct = line * 100 / 13981 steps up about every 140 lines.
  Rendering(state, kel::bench::Transaction(16 << 20), "",
            "20 items of lines of 77 bytes whose percentage changes every 140 lines");
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);

void BM_Render_NewBarEveryLine(benchmark::State& state) {
  // Items are bytes / (101 * 40), each writing 101 lines from 0% to 100%, and the loop also stops
  // once the output reaches bytes.
  Rendering(state, kel::bench::ChangingTransaction(16 << 20), "org.bench.Label",
            "4150 items of lines of 37 bytes that each draw a new labelled bar");
}
BENCHMARK(BM_Render_NewBarEveryLine)->Unit(benchmark::kMillisecond);

void BM_Render_LongestLines(benchmark::State& state) {
  // Each line is 1 MiB minus 5 x's, a two-digit percentage, "%" and a line feed, so 16 MiB gives
  // 16 lines.
  Rendering(state, kel::bench::LongLines(16 << 20), "", "lines of 1 MiB each ending in a new percentage");
}
BENCHMARK(BM_Render_LongestLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
