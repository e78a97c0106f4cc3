// Inputs in the shapes of the real tools' output, as large as a benchmark
// asks: shared by the in-process benchmarks and the data files that
// scripts/bench gives to whole-process runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace kel::bench {

// `pacman -Ss` output: a "repo/name version" header per hit, some marked
// installed or in a group, each with an indented description line.
inline std::string PacmanHits(std::size_t hits) {
  static const char* const repos[] = {"core", "extra", "aur-mirror", "multilib"};
  std::string out;
  out.reserve(hits * 90);
  for (std::size_t i = 0; i < hits; ++i) {
    out += repos[i % 4];
    out += "/package-";
    out += std::to_string(i);
    out += " 1.";
    out += std::to_string(i % 97);
    out += ".3-1";
    if (i % 7 == 0) out += " (base-devel)";
    if (i % 11 == 0) out += " [installed]";
    out += "\n    A package found by the benchmark search, number ";
    out += std::to_string(i);
    out += "\n";
  }
  return out;
}

// `flatpak search` rows: name, description, application id, version,
// branch and remotes, separated by tabs.
inline std::string FlatpakRows(std::size_t rows) {
  std::string out;
  out.reserve(rows * 90);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    out += "App " + n + "\tAn application found by the benchmark\torg.bench.App" + n + "\t2." + n +
           "\tstable\tflathub\n";
  }
  return out;
}

// A flatpak transaction: the numbered table of items, then for each item its
// counter and a percentage per line with speed and time left, until about
// bytes have been written.
inline std::string Transaction(std::size_t bytes) {
  constexpr int kItems = 20;
  std::string out = "Looking for matches…\n\n        ID                          Branch    Op   Remote    Download\n";
  for (int i = 1; i <= kItems; ++i) {
    out += ' ';
    out += std::to_string(i);
    out += ".     org.bench.Item";
    out += std::to_string(i);
    out += "          stable    i    flathub   < 12.3 MB\n";
  }
  out += "\n";
  const std::size_t per_item = bytes / kItems;
  for (int i = 1; i <= kItems; ++i) {
    std::string counter = "Installing ";
    counter += std::to_string(i);
    counter += '/';
    counter += std::to_string(kItems);
    counter += "… ";
    const std::size_t end = out.size() + per_item;
    // flatpak reports many times per percent it moves.
    const std::size_t lines = per_item / 60;
    for (std::size_t line = 0; out.size() < end; ++line) {
      const int pct = static_cast<int>(std::min<std::size_t>(line * 100 / (lines ? lines : 1), 100));
      out += counter;
      out += "████████▌           ";
      out += std::to_string(pct);
      out += "%  1.2 MB/s  00:0";
      out += std::to_string(line % 10);
      out += "\n";
    }
  }
  out += "Installation complete.\n";
  return out;
}

// An allowlist in kel's own layout with entries of pkg0 … pkg(N-1), one in
// three explicit and the rest dependencies.
inline std::string Allowlist(std::size_t entries) {
  std::string out = "# Packages the aur-mirror builds and signs.\npackages:\n";
  out.reserve(entries * 72);
  for (std::size_t i = 0; i < entries; ++i) {
    out += "      - name: pkg" + std::to_string(i) + "\n        approved: true\n        note: ";
    out += i % 3 == 0 ? "explicit\n" : "dependency\n";
  }
  return out;
}

}  // namespace kel::bench
