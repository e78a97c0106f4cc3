// The progress display: flatpak's output condensed into one pacman-style
// bar line per item.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "error/error.h"
#include "io/io.h"
#include "text/text.h"

namespace kel::progress {

struct Percent {
  int64_t value = 0;
  bool found = false;
};

// The rightmost percentage of 0 to 100 in line.
Percent Parse(std::string_view line);

// "[--C o o ] 25%": width + 2 cells, a space and the clamped percentage.
std::string Bar(int64_t percent, int64_t width);

// Reads the child's output to its end and writes "\r"-redrawn bar lines to
// out, one line per item. Returns a reading error (after draining the input).
error::Err Render(io::ByteSource& in, std::ostream& out, int64_t width, std::string_view label);

}  // namespace kel::progress
