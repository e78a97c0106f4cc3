// The three shapes the progress display looks for in a line of flatpak's
// output, matched by hand: once per line of a transaction, a regular
// expression costs more than everything else together. Each does exactly
// what its pattern says (in RE2 syntax, Latin-1, leftmost-first), which the
// fuzz target progress_match checks against RE2 itself.
#pragma once

#include <optional>
#include <string_view>

namespace kel::progress::match {

// The digits of every match of (\d{1,3})%, from the right: the last one
// whose value is at most 100. "" when there is none.
std::string_view Percent(std::string_view line);

struct Item {
  std::string_view number;  // the item's position in the transaction
  std::string_view count;   // how many items it has
};

// The first match of (?:Installing|Updating|Uninstalling|Downloading) (\d+)/(\d+).
std::optional<Item> Counter(std::string_view line);

struct Row {
  std::string_view number;
  std::string_view name;
};

// A match of ^\s*(\d+)\.\s+(\S+), where \s is [\t\n\f\r ].
std::optional<Row> TableRow(std::string_view line);

}  // namespace kel::progress::match
