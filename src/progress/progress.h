// The progress display: flatpak's output condensed into one pacman-style
// bar line per item.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <map>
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

// text cut to limit bytes, its last two ".." where it was cut.
std::string Clip(std::string_view text, std::size_t limit);

// One redraw: the label clipped and padded to its column, then the bar;
// the bar alone for an empty label.
std::string Labeled(std::string_view label, int64_t percent, int64_t width);

// The bar lines of one flatpak run on out: one "\r"-redrawn line per item,
// labelled from flatpak's numbered table, else with label, else with the
// item's counter. What the lines draw is held back until Flush, which
// writes it at once, and at most 64 KiB of it at a time: a bar is never cut
// between two writes.
class Bars {
 public:
  Bars(std::ostream& out, int64_t width, std::string_view label);
  ~Bars() { Flush(); }
  Bars(const Bars&) = delete;
  Bars& operator=(const Bars&) = delete;

  // One line of the child's output.
  void Line(std::string_view line);
  // Writes what the lines since the last flush drew.
  void Flush();
  // A piece of the child's error stream: the open bar line ends first, so
  // that the message starts on a line of its own; the bytes pass through
  // as they are, and the bars go on below.
  void Errors(std::string_view chunk);
  // The child ended: when it succeeded, the last item is complete. Ends
  // the open line.
  void End(bool succeeded);

 private:
  bool RecordRow(std::string_view line);
  void StartItem(std::string_view line);
  std::string LabelFor(int64_t number, std::string_view index, std::string_view count) const;
  void Complete();
  void Close();
  void Draw(Percent percent);
  void SetLabel(std::string label);
  void Write(std::string_view s);

  std::ostream& out_;
  int64_t width_;
  std::string argument_;
  std::map<int64_t, std::string> names_;
  int64_t item_ = 0;
  // The current item's number as the line wrote it.
  std::string item_digits_;
  std::string label_;
  // The label as a redraw starts: clipped, padded and followed by a space.
  std::string column_;
  // What was drawn since the last flush.
  std::string pending_;
  // The bar of each percentage, once drawn.
  std::array<std::string, 101> bars_;
  int64_t last_ = -1;
  // A bar stands on the current line, not yet ended.
  bool open_ = false;
  // flatpak reported an error or a warning during the current item.
  bool troubled_ = false;
  // The child's error text so far did not end its line.
  bool errors_open_ = false;
};

// Reads the child's output to its end, line by line into bars; what one
// read of it drew is written before the next read. Returns a reading error
// (after draining the input).
error::Err Feed(io::ByteSource& in, Bars& bars);

// Feed into new bars, then the end of the open line. Only the caller knows
// whether the child succeeded, and so whether its last item is complete.
error::Err Render(io::ByteSource& in, std::ostream& out, int64_t width, std::string_view label);

}  // namespace kel::progress
