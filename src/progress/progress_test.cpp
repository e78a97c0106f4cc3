/*
 * Tests of the progress display. Bar, Parse, Clip and Labeled are checked against fixed strings.
 * Render is checked over whole flatpak transcripts, and Bars is driven directly to check the
 * child's exit status and error stream. Feed is checked over random transcripts cut into reads of
 * many sizes, each compared with a byte-at-a-time reference. Chunks controls how the input is cut
 * into reads, and Writes records each flushed write as one piece, so the grouping of output can be
 * asserted as well as its bytes.
 */
#include "progress/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>
#include "error/error.h"
#include "io/io.h"
#include "text/text.h"
#include "text_source.h"

namespace kel::progress {
namespace {

// What one Render call gave: its output, its error, and whether the input was read to its end.
struct Rendered {
  std::string out;
  error::Err err;
  bool drained = false;
};

// Runs Render at the width RunBar uses.
Rendered Render(const std::string& input, std::string_view label) {
  testing::TextSource in(input);
  std::ostringstream out;
  Rendered r;
  r.err = progress::Render(in, out, 24, label);
  r.out = out.str();
  // One more read returning 0 shows that Render consumed all input, which matters where Feed must
  // drain after a reading error.
  char rest;
  r.drained = in.Read(&rest, 1) == 0;
  return r;
}

// Worked case for 10% at width 24: eaten = 10*24/100 = 2 dashes, so the head is 'C' because 2 is
// even. The remaining 24-2-1 = 21 cells come from the pellet pattern. For 55%, 1320/100 gives 13,
// which is odd, so the head is 'c'. Widths below 3 count as 3: at width 0 and 34%, 34*3/100 = 1,
// giving "[-c ]".
TEST(ProgressBar, CellsHeadAndPellets) {
  struct Case {
    int64_t percent, width;
    const char* bar;
  };
  const Case cases[] = {
      {0, 24, "[C o o o o o o o o o o o ] 0%"},
      {10, 24, "[--C o o o o o o o o o o ] 10%"},
      {50, 24, "[------------C o o o o o ] 50%"},
      {55, 24, "[-------------c o o o o o] 55%"},
      {100, 24, "[------------------------] 100%"},
      {-5, 24, "[C o o o o o o o o o o o ] 0%"},
      {150, 24, "[------------------------] 100%"},
      {4, 24, "[C o o o o o o o o o o o ] 4%"},
      {5, 24, "[-c o o o o o o o o o o o] 5%"},
      {99, 24, "[-----------------------c] 99%"},
      {0, 1, "[C o] 0%"},
      {34, 0, "[-c ] 34%"},
      {67, 2, "[--C] 67%"},
      {50, -7, "[-c ] 50%"},
      {50, 5, "[--C o] 50%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bar(c.percent, c.width), c.bar) << c.percent << "% at width " << c.width;
  }
}

// "1234%" keeps only the three digits "234", which exceed 100, so nothing is found. In "5%%" the
// second '%' follows no digit and is passed over.
TEST(ProgressParse, RightmostPercentageUpTo100Wins) {
  struct Case {
    const char* line;
    bool found;
    int64_t value;
  };
  const Case cases[] = {
      {"10% 20%", true, 20}, {"50% 150%", true, 50},      {"x 7% y 101%", true, 7},
      {"5%%", true, 5},      {"10%\r20%\r30%", true, 30}, {"0%", true, 0},
      {"100%", true, 100},   {"007%", true, 7},           {"50 %", false, 0},
      {"1234%", false, 0},   {"101% 999%", false, 0},     {"no numbers", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    Percent p = Parse(c.line);
    EXPECT_EQ(p.found, c.found) << text::Quote(c.line);
    EXPECT_EQ(p.value, c.value) << text::Quote(c.line);
  }
}

// Limits are bytes. A 29-byte text keeps its first 26 bytes, followed by "..".
TEST(ProgressClip, KeepsShortTextsAndMarksCutOnes) {
  EXPECT_EQ(Clip("org.freedesktop.Platform.GL", 28), "org.freedesktop.Platform.GL");
  EXPECT_EQ(Clip("abcdefghijklmnopqrstuvwxyz01", 28), "abcdefghijklmnopqrstuvwxyz01");
  EXPECT_EQ(Clip("abcdefghijklmnopqrstuvwxyz012", 28), "abcdefghijklmnopqrstuvwxyz..");
  EXPECT_EQ(Clip("org.freedesktop.Platform.GL.default", 28), "org.freedesktop.Platform.G..");
  EXPECT_EQ(Clip("", 28), "");
}

// Padding counts code points, not bytes. The three-character label takes 9 bytes but is padded
// with 25 spaces, and then one more space separates it from the bar.
TEST(ProgressLabeled, PadsTheLabelColumnTo28CodePoints) {
  const std::string bar = " [------------C o o o o o ] 50%";
  struct Case {
    const char* label;
    std::string line;
  };
  const Case cases[] = {
      {"org.example.App", "org.example.App             " + bar},
      {"abcdefghijklmnopqrstuvwxyz01", "abcdefghijklmnopqrstuvwxyz01" + bar},
      {"org.freedesktop.Platform.GL.default", "org.freedesktop.Platform.G.." + bar},
      // Three code points in nine bytes still take three columns.
      {"\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e                         " + bar},
      // A cut through a multi-byte character leaves one stray byte, one column.
      {"abcdefghijklmnopqrstuvwxy\u65e5z", "abcdefghijklmnopqrstuvwxy\xe6.." + bar},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Labeled(c.label, 50, 24), c.line) << c.label;
  }
}

TEST(ProgressLabeled, EmptyLabelIsTheBarAlone) { EXPECT_EQ(Labeled("", 50, 24), "[------------C o o o o o ] 50%"); }

// The table names the items, so the label argument goes unused. The repeated 10% line is not
// redrawn. When item 2 starts, item 1 (last at 55, untroubled) is first drawn at 100 and its line
// ended.
TEST(ProgressRender, OneLinePerItemLabelledFromTheTable) {
  Rendered r = Render(
      "Resolving dependencies\n"
      " 1. org.example.Platform   stable  i  remote  100 MB\n"
      " 2. org.example.App        stable  i  remote  5 MB\n"
      "Installing 1/2 10%\n"
      "Installing 1/2 10%\n"
      "Installing 1/2 55%\n"
      "Installing 2/2 3%\n"
      "Installing 2/2 100%\n"
      "Done\n",
      "org.example.App");
  EXPECT_EQ(r.out,
            "\rorg.example.Platform         [--C o o o o o o o o o o ] 10%"
            "\rorg.example.Platform         [-------------c o o o o o] 55%"
            "\rorg.example.Platform         [------------------------] 100%"
            "\n"
            "\rorg.example.App              [C o o o o o o o o o o o ] 3%"
            "\rorg.example.App              [------------------------] 100%"
            "\n");
  EXPECT_FALSE(r.err);
}

// The shape flatpak 1.14 writes on a pipe: tab-separated table rows, an
// ellipsis after the counter, block glyphs before the percentage.
TEST(ProgressRender, Flatpak114Output) {
  // TableRow's \s includes the tab, so the tab-separated rows still give names. "Installing 1/2…"
  // matches the counter through its "Installing 1/2" prefix. The "... 94%" line has no counter and
  // stays with item 2. For 94%, 2256/100 = 22 dashes, with the head 'C' followed by a single
  // space.
  Rendered r = Render(
      "Looking for matches\u2026\n"
      "\n"
      "        ID                     Branch    Op   Remote    Download\n"
      " 1.\t   \torg.test.Platform\t1.0\ti\tsandbox\t< 166 bytes\n"
      " 2.\t   \torg.test.App\tmaster\ti\tsandbox\t< 1.1\u00a0kB\n"
      "\n"
      "Installing 1/2\u2026\n"
      "Installing 1/2\u2026 \u258a                      4%\n"
      "Installing 1/2\u2026 \u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588 94%  "
      "2.3\u00a0MB/s\n"
      "Installing 1/2\u2026 \u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588 100%  "
      "2.3\u00a0MB/s\n"
      "Installing 2/2\u2026\n"
      "Installing 2/2\u2026 \u258a                      4%\n"
      "... 94%  2.3\u00a0MB/s\n"
      "Installing 2/2\u2026 \u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588 100%\n"
      "Installation complete.\n",
      "org.test.App");
  EXPECT_EQ(r.out,
            "\rorg.test.Platform            [C o o o o o o o o o o o ] 4%"
            "\rorg.test.Platform            [----------------------C ] 94%"
            "\rorg.test.Platform            [------------------------] 100%"
            "\n"
            "\rorg.test.App                 [C o o o o o o o o o o o ] 4%"
            "\rorg.test.App                 [----------------------C ] 94%"
            "\rorg.test.App                 [------------------------] 100%"
            "\n");
  EXPECT_FALSE(r.err);
}

// "Installing…" has no "ing " and so no counter. The table's single name is used only when the
// label is empty, and here the argument fills it.
TEST(ProgressRender, SingleItemWithoutCounterKeepsTheLabelArgument) {
  Rendered r = Render(
      " 1.\t   \torg.test.Runtime\t1.0\ti\tsandbox\t< 166 bytes\n"
      "Installing\u2026\n"
      "Installing\u2026 \u258a                      4%\n"
      "Installing\u2026 \u2588\u2588\u2588\u2588 100%  2.3\u00a0MB/s\n",
      "org.test.App");
  EXPECT_EQ(r.out,
            "\rorg.test.App                 [C o o o o o o o o o o o ] 4%"
            "\rorg.test.App                 [------------------------] 100%"
            "\n");
}

// Row 1 names item 1, but the counter is item 2, so the label is the argument, or "2/5" when the
// argument is empty. For 30%, 720/100 = 7 dashes, so the head is 'c'.
TEST(ProgressRender, LabelFallsBackToArgumentThenCounter) {
  const std::string input =
      " 1. org.test.Platform  1.0\n"
      "Updating 2/5 30%\n";
  EXPECT_EQ(Render(input, "org.test.App").out, "\rorg.test.App                 [-------c o o o o o o o o] 30%\n");
  EXPECT_EQ(Render(input, "").out, "\r2/5                          [-------c o o o o o o o o] 30%\n");
}

// names_ is keyed by row number, so the later row overwrites the earlier one.
TEST(ProgressRender, LaterTableRowReplacesEarlierOne) {
  Rendered r = Render(
      " 1. org.test.Old\n"
      " 1. org.test.New\n"
      "Uninstalling 1/1 50%\n",
      "");
  EXPECT_EQ(r.out, "\rorg.test.New                 [------------C o o o o o ] 50%\n");
}

// "Downloading 50%" has no n/m after the word, so no item starts. With no label and no table rows,
// the bar stands alone.
TEST(ProgressRender, EmptyLabelBeforeAnyCounterDrawsTheBarAlone) {
  EXPECT_EQ(Render("Downloading 50%\r\n", "").out, "\r[------------C o o o o o ] 50%\n");
}

// With no percentage nothing is ever drawn, so no line is open and End adds no newline.
TEST(ProgressRender, NoPercentageWritesNothing) {
  Rendered r = Render("Looking for updates\u2026\n 1. org.test.App\nInstalling 1/1\u2026\nDone", "x");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.err);
}

// A line taken as a table row returns before Draw, so its percentage is ignored.
TEST(ProgressRender, PercentageOnATableRowIsNeverDrawn) { EXPECT_EQ(Render(" 1.\torg.test.App\t50%\n", "x").out, ""); }

TEST(ProgressRender, SamePercentageIsDrawnOncePerItem) {
  // Item 0 at the start is the item Render begins with, so it starts nothing;
  // item 1 then draws the same 10 again.
  Rendered r = Render(
      "Installing 0/1 10%\n"
      "10%\n"
      "Installing 0/1 10%\n"
      "Installing 1/1 10%\n"
      "Installing 1/1 10%",
      "app");
  // line is the redraw at 10%; done is item 0 completed when item 1 starts.
  const std::string line = "\rapp                          [--C o o o o o o o o o o ] 10%";
  const std::string done = "\rapp                          [------------------------] 100%";
  EXPECT_EQ(r.out, line + done + "\n" + line + "\n");
}

// Twenty digits exceed the 18-digit fast path and overflow from_chars, so ToInt fails. The row is
// still consumed as a row, which means its 40% is never drawn. The oversized counter starts no
// item, so its 20% goes to item 1.
TEST(ProgressRender, NumbersTooLargeAreIgnored) {
  Rendered r = Render(
      " 99999999999999999999. org.test.Huge 40%\n"
      "Installing 1/2 10%\n"
      "Installing 99999999999999999999/2 20%\n",
      "app");
  EXPECT_EQ(r.out,
            "\rapp                          [--C o o o o o o o o o o ] 10%"
            "\rapp                          [----C o o o o o o o o o ] 20%"
            "\n");
}

// 1 MiB - 4 x's, plus "42%" and "\n", fill exactly kMaxLine. For 42%, 1008/100 = 10 dashes, so the
// head is 'C'.
TEST(ProgressRender, LinesLongerThan64KiBAreRead) {
  const std::string longest(1024 * 1024 - 4, 'x');  // with "42%" and the newline: 1 MiB
  Rendered r = Render(longest + "42%\n", "");
  EXPECT_EQ(r.out, "\r[----------C o o o o o o ] 42%\n");
  EXPECT_FALSE(r.err);
}

// The second line exceeds 1 MiB, so the reader stops there. Render's End(false) ends the open 10%
// line, and item 2 is never drawn.
TEST(ProgressRender, LineOver1MiBClosesTheBarAndDrainsTheRest) {
  const std::string too_long(1024 * 1024, 'x');
  Rendered r = Render("Installing 1/2 10%\n" + too_long + "\nInstalling 2/2 50%\nmore\n", "app");
  EXPECT_EQ(r.out, "\rapp                          [--C o o o o o o o o o o ] 10%\n");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->message, "output line 2: line longer than 1 MiB");
  EXPECT_TRUE(r.drained);
}

// What the child's exit and its error stream do to the bars, through
// Bars as RunBar drives it.
struct Drawn {
  std::ostringstream out;
  Bars bars{out, 24, ""};
  void Lines(std::string_view text) {
    for (std::string_view line : text::SplitViews(text, '\n')) bars.Line(line);
  }
};

// Expected redraws built from Labeled, so these cases depend on it being right.
const std::string kAt40 = "\r" + Labeled("org.test.App", 40, 24);
const std::string kAt100 = "\r" + Labeled("org.test.App", 100, 24);
// A tab-separated row naming item 1.
const std::string kTable = " 1.\t   \torg.test.App\tstable\tu\tsandbox\t< 1 kB";

// At 40% when the child ends, success completes the item at 100, while failure only ends its line.
TEST(ProgressBars, AnItemDoneBelow100PercentEndsAt100) {
  const struct {
    const char* what;
    bool succeeded;
    std::string want;
  } cases[] = {
      {"flatpak ended with 0", true, kAt40 + kAt100 + "\n"},
      {"flatpak failed", false, kAt40 + "\n"},
  };
  for (const auto& c : cases) {
    Drawn d;
    d.Lines(kTable + "\nUpdating 1/1 40%");
    d.bars.End(c.succeeded);
    EXPECT_EQ(d.out.str(), c.want) << c.what;
  }
}

// With no counter, item_ stays 0. The label argument is empty and the table has one row, so Draw
// takes its name.
TEST(ProgressBars, ASingleRefWithoutCounterIsLabelledFromTheTable) {
  Drawn d;
  d.Lines(kTable + "\nUpdating\u2026 40%");
  d.bars.End(true);
  EXPECT_EQ(d.out.str(), kAt40 + kAt100 + "\n");
}

// The error chunk ends the 40% line. The same item then redraws at 50% below it. Item 2 starts
// without a 100% for item 1, because the error marked item 1 troubled. Item 2 has no name and no
// argument, so it is labelled "2/2". The final chunk lacks a newline, so End adds one, and
// End(true) leaves the troubled item 2 at 10%.
TEST(ProgressBars, ErrorsStartOnALineOfTheirOwnAndKeepTheItemsFigure) {
  Drawn d;
  d.Lines(kTable + "\nInstalling 1/2 40%");
  d.bars.Errors("error: Failed to install org.test.App: no space\n");
  d.Lines("Installing 1/2 50%\nInstalling 2/2 10%");
  d.bars.Errors("Warning: half");
  d.bars.End(true);
  EXPECT_EQ(d.out.str(), kAt40 + "\nerror: Failed to install org.test.App: no space\n" + "\r" +
                             Labeled("org.test.App", 50, 24) + "\n" + "\r" + Labeled("2/2", 10, 24) +
                             "\nWarning: half\n");
}

// Gives its text in reads of the sizes it is told, one after another.
class Chunks : public io::ByteSource {
 public:
  Chunks(std::string_view text, std::vector<std::size_t> sizes) : rest_(text), sizes_(std::move(sizes)) {}
  std::size_t Read(char* buf, std::size_t n) override {
    // Each read takes the next size in turn, cycling through sizes. sizes must not be empty. The
    // read that returns 0 at the end is also counted.
    n = std::min({n, rest_.size(), sizes_[reads_++ % sizes_.size()]});
    std::memcpy(buf, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }
  std::size_t Reads() const { return reads_; }

 private:
  std::string_view rest_;
  std::vector<std::size_t> sizes_;
  std::size_t reads_ = 0;
};

// Keeps every write that reaches it as one piece, a write ending at each
// flush.
class Writes : public std::streambuf {
 public:
  std::vector<std::string> pieces;

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) current_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    current_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int sync() override {
    if (!current_.empty()) pieces.push_back(std::move(current_));
    current_.clear();
    return 0;
  }

 private:
  std::string current_;
};

// A transaction as flatpak might write it and worse: a table, counters,
// percentages that repeat or change on every line, several on one line,
// carriage returns, long lines, short lines that each draw more than they
// hold, and a last line without a line feed.
std::string ShuffledTransaction(unsigned seed) {
  std::string out = "Looking for updates\u2026\n";
  for (int row = 1; row <= 4; ++row) {
    out += " " + std::to_string(row) + ".\t\torg.test.App" + std::to_string(row) + "\n";
  }
  for (int line = 0; line < 3000; ++line) {
    seed = seed * 1103515245 + 12345;
    const unsigned pick = seed >> 16;
    const std::string pct = std::to_string(pick % 103) + "%";
    switch (pick % 9) {
      case 0: out += "Updating " + std::to_string(pick % 6) + "/5\u2026 " + pct + "\n"; break;
      case 1: out += pct + "\r" + std::to_string(pick % 100) + "%\r\n"; break;
      case 2: out += std::string(pick % 64 == 2 ? 66000 + pick % 1000 : pick % 300, 'x') + pct + "\n"; break;
      case 3: out += "Warning: " + pct + "\n"; break;
      case 4: out += "\n"; break;
      // Short lines that each draw a bar: far more drawn than read.
      case 5:
        for (unsigned i = 0; i < 200; ++i) out += std::to_string((pick + i) % 101) + "%\n";
        break;
      default: out += "  " + pct + "  1.2\u00a0MB/s\n"; break;
    }
  }
  return out + "Updating 5/5 64%";
}

// However the child's output is cut into reads, the bytes drawn are the
// same; each write ends after a whole bar or line, and one read gives at
// most a few writes.
TEST(ProgressFeed, TheReadsDoNotChangeTheBytesOrCutABar) {
  // The reference output is read one byte at a time. It must exceed 64 KiB, so that the pending
  // limit is reached.
  for (unsigned seed : {1u, 2u}) {
    const std::string input = ShuffledTransaction(seed);
    std::string want;
    {
      Chunks by_byte(input, {1});
      std::ostringstream out;
      Bars bars(out, 24, "");
      EXPECT_FALSE(Feed(by_byte, bars));
      bars.End(true);
      want = out.str();
    }
    ASSERT_GT(want.size(), 64u * 1024);
    const std::vector<std::vector<std::size_t>> cuts = {
        {input.size()}, {2}, {3, 7, 1}, {4096}, {65535, 1}, {64 * 1024}, {100000, 13},
    };
    for (const std::vector<std::size_t>& sizes : cuts) {
      Chunks in(input, sizes);
      Writes writes;
      std::ostream out(&writes);
      std::size_t drawn = 0;
      {
        Bars bars(out, 24, "");
        EXPECT_FALSE(Feed(in, bars));
        bars.End(true);
      }
      std::string got;
      for (const std::string& piece : writes.pieces) {
        got += piece;
        drawn += piece.size();
        // Every bar ends in '%' and every line end is '\n', so a piece ending otherwise would have
        // cut a bar.
        EXPECT_TRUE(got.back() == '%' || got.back() == '\n') << text::Quote(piece.substr(piece.size() - 20));
      }
      EXPECT_TRUE(got == want) << "reads of " << sizes[0] << ", seed " << seed;
      // Writes are bounded by one flush per read through FlushingSource, plus one per 64 KiB
      // reaching the pending limit, plus the final End.
      EXPECT_LE(writes.pieces.size(), in.Reads() + drawn / (64 * 1024) + 1) << "reads of " << sizes[0];
    }
  }
}

TEST(ProgressRender, ReadErrorIsReturned) {
  // Reading a directory descriptor fails. The error must be returned with its message mentioning
  // the cause, and nothing is drawn.
  int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  io::FdSource in(fd);
  std::ostringstream out;
  error::Err err = progress::Render(in, out, 24, "app");
  ::close(fd);
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("is a directory"), std::string::npos) << err->message;
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kel::progress
