// The pieces of a bar line, shared by the display and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kel::progress {

// text cut to limit bytes, its last two ".." where it was cut.
std::string clip(std::string_view text, std::size_t limit);

// One redraw: the label clipped and padded to its column, then the bar;
// the bar alone for an empty label.
std::string labeled(std::string_view label, int64_t percent, int64_t width);

}  // namespace kel::progress
