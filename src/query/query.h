// Searching both package systems: the hits of pacman and flatpak as one list.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "query/answer.h"
#include "run/run.h"

namespace kel::query {

// One hit: views into the tool's output that it was read from, which must
// outlive it.
struct Result {
  std::string_view source;  // the pacman repository, or "flatpak"
  std::string_view name;    // the package name, or the flatpak application id
  std::string_view version;
  std::string_view desc;
  bool installed = false;
  // For a pacman hit: the version installed when it is not version.
  std::string_view installed_version;
  // For a flatpak hit: its branch, and the first remote that offers it.
  std::string_view branch{};
  std::string_view remote{};
};

// A list of hits, as long as the tools' answers make it.
using Results = std::vector<Result, run::BulkAllocator<Result>>;

struct Searched {
  Searched() = default;
  Searched(Searched&&) = default;
  Searched& operator=(Searched&&) = default;
  // A copy of the texts would leave the results pointing into the original.
  Searched(const Searched&) = delete;
  Searched& operator=(const Searched&) = delete;

  Results results;
  // What each tool said, in the order they were asked.
  std::vector<Answer> answers;
  // The stop signal noted while a tool ran, 0 for none.
  int stop_signal = 0;
  // The tools' outputs that the results point into.
  std::vector<run::Output> texts;
};

// Runs pacman's search, then flatpak's, and returns pacman's hits first;
// flatpak's hits are marked when the app is installed. A tool that fails
// contributes what it printed; flatpak missing contributes nothing.
Searched Search(run::Runner& runner, const std::string& term);

// Reads the output of `pacman -Ss`: a "repo/name version ..." header line,
// optionally followed by an indented description line.
Results ParsePacman(std::string_view text);

// One row of `flatpak search`, its columns trimmed; views into its text.
struct FlatpakRow {
  std::string_view display;
  std::string_view desc;
  std::string_view id;
  std::string_view version;
  // The first remote of the remotes column, "" when the row has none.
  std::string_view remote;
};

// The rows of `flatpak search`: tab-separated display name, description,
// application id, version and more; lines with fewer columns are skipped.
std::vector<FlatpakRow> FlatpakRows(std::string_view text);

// The hits of `flatpak search`, named by their application ids.
Results ParseFlatpak(std::string_view text);
// ParseFlatpak, onto the end of results.
void AppendFlatpak(std::string_view text, Results& results);

// One "[source] name version" line per hit, with its description indented
// below; nothing for an empty list. With colour, the source, name,
// version and installed mark are in pacman's colours for them.
std::string Format(const Results& results, bool colour = false);

// Format's lines with each hit's number, from 1, in front: "1 [extra] notes 2.0-1".
std::string FormatNumbered(const Results& results, bool colour = false);

// The text of Format written to out in pieces of about 64 KiB, so that a
// long list is never held whole a second time.
void FormatTo(std::ostream& out, const Results& results, bool colour = false);

}  // namespace kel::query
