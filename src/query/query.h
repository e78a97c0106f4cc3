// Searching both package systems: the hits of pacman and flatpak as one list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"

namespace kel::query {

struct Result {
  std::string Source;  // the pacman repository, or "flatpak"
  std::string Name;    // the package name, or the flatpak application id
  std::string Version;
  std::string Desc;
  bool Installed = false;
};

// Runs pacman's search, then flatpak's, and returns pacman's hits first.
// A tool that is missing or fails only contributes fewer hits.
std::vector<Result> Search(run::Runner& runner, const std::string& term, int& stop_signal);

// Reads the output of `pacman -Ss`: a "repo/name version ..." header line,
// optionally followed by an indented description line.
std::vector<Result> ParsePacman(std::string_view text);

// One row of `flatpak search`, its columns trimmed; views into its text.
struct FlatpakRow {
  std::string_view Display;
  std::string_view Desc;
  std::string_view ID;
  std::string_view Version;
};

// The rows of `flatpak search`: tab-separated display name, description,
// application id, version and more; lines with fewer columns are skipped.
std::vector<FlatpakRow> FlatpakRows(std::string_view text);

// The hits of `flatpak search`, named by their application ids.
std::vector<Result> ParseFlatpak(std::string_view text);

// One "[source] name version" line per hit, with its description indented
// below; "no results\n" for an empty list. With colour, the source, name,
// version and installed mark are in pacman's colours for them.
std::string Format(const std::vector<Result>& results, bool colour = false);

}  // namespace kel::query
