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
    out +=
        "App " + n + "\tAn application found by the benchmark\torg.bench.App" + n + "\t2." + n + "\tstable\tflathub\n";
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

// The worst a transaction can be for the display: every line, 34 to 40
// bytes long, carries a new percentage, as when flatpak updates many small
// refs one after another. Each item counts from 0 to 100 one line at a
// time; the table names the first 20, the others are labelled with their
// counter.
inline std::string ChangingTransaction(std::size_t bytes) {
  constexpr int kNamed = 20;
  const std::size_t items = std::max<std::size_t>(bytes / (101 * 40), 1);
  std::string out = "Looking for updates…\n\n        ID                          Branch    Op   Remote    Download\n";
  for (int i = 1; i <= kNamed; ++i) {
    out += ' ';
    out += std::to_string(i);
    out += ".     org.bench.Item";
    out += std::to_string(i);
    out += "          stable    u    flathub   < 12.3 MB\n";
  }
  out += "\n";
  const std::string count = std::to_string(items);
  for (std::size_t i = 1; i <= items && out.size() < bytes; ++i) {
    const std::string counter = "Updating " + std::to_string(i) + "/" + count + "… ";
    for (int pct = 0; pct <= 100; ++pct) {
      out += counter;
      out += std::to_string(pct);
      out += "%  1.2 MB/s\n";
    }
  }
  out += "Updates complete.\n";
  return out;
}

// Lines as long as the display reads, 1 MiB with the line feed, each ending
// in a new percentage.
inline std::string LongLines(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + (1 << 20));
  for (int line = 0; out.size() < bytes; ++line) {
    out.append((1 << 20) - 5, 'x');
    out += std::to_string(10 + line % 90);
    out += "%\n";
  }
  return out;
}

// pacman hits as short as a header can be, without descriptions: the most
// hits per byte.
inline std::string PacmanShortHits(std::size_t hits) {
  std::string out;
  out.reserve(hits * 12);
  for (std::size_t i = 0; i < hits; ++i) {
    out += "c/p";
    out += std::to_string(i);
    out += " 1\n";
  }
  return out;
}

// pacman hits whose descriptions are 4,000 bytes of text in several
// scripts, as a package that describes itself at length.
inline std::string PacmanLongHits(std::size_t hits) {
  std::string desc;
  while (desc.size() < 4000) desc += "Bibliothèque de données — データ処理 — λόγος, with plain words too. ";
  std::string out;
  out.reserve(hits * (desc.size() + 40));
  for (std::size_t i = 0; i < hits; ++i) {
    out += "extra/long-package-";
    out += std::to_string(i);
    out += " 2.0-1\n    ";
    out += desc;
    out += "\n";
  }
  return out;
}

// flatpak rows of four one-letter columns: the most rows per byte.
inline std::string FlatpakShortRows(std::size_t rows) {
  std::string out;
  out.reserve(rows * 8);
  for (std::size_t i = 0; i < rows; ++i) out += "A\tB\tC\tD\n";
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
