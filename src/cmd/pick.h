// kel pick's answer: which of the numbered hits to install.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace kel::cmd {

// The hits an answer such as "1 3 5-7" or "^4" chooses, as indices from 0
// in ascending order: numbers and ranges from 1 to count, separated by
// white space or commas; "^" before one excludes it, and exclusions alone
// start from every hit. Nullopt when a word is neither.
std::optional<std::vector<std::size_t>> ParsePicks(std::string_view answer, std::size_t count);

}  // namespace kel::cmd
