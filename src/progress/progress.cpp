#include "progress/progress.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <vector>

namespace kel::progress {

namespace {

RE2::Options patternOptions() {
  RE2::Options options;
  // Latin-1 makes \S take any byte but ASCII white space, so UTF-8 names and
  // invalid bytes are matched byte by byte.
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

// Each pattern is compiled once, on first use: compiling all of them costs
// more than the rest of kel's start-up, and most runs draw no bar.
const RE2& pctRe() {
  static const RE2 re(R"((\d{1,3})%)", patternOptions());
  return re;
}

const RE2& itemRe() {
  static const RE2 re(R"((?:Installing|Updating|Uninstalling|Downloading) (\d+)/(\d+))", patternOptions());
  return re;
}

const RE2& tableRe() {
  static const RE2 re(R"(^\s*(\d+)\.\s+(\S+))", patternOptions());
  return re;
}

constexpr std::size_t kLabelColumn = 28;
constexpr std::size_t kMaxLine = 1024 * 1024;

std::string_view view(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

std::optional<int64_t> toInt(std::string_view digits) {
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Finds the first match of re in line; groups[0] is the whole match.
template <std::size_t N>
bool find(const RE2& re, std::string_view line, std::size_t from, re2::StringPiece (&groups)[N]) {
  return re.Match(re2::StringPiece(line.data(), line.size()), from, line.size(), RE2::UNANCHORED, groups, N);
}

std::size_t codePoints(std::string_view s) {
  std::size_t count = 0;
  while (!s.empty()) {
    s.remove_prefix(text::DecodeRune(s).width);
    ++count;
  }
  return count;
}

// Reads to the end so that a child writing into a pipe never blocks.
void drain(std::streambuf* in) {
  char chunk[4096];
  while (in->sgetn(chunk, sizeof chunk) > 0) {
  }
}

// The state of one Render call: which item is drawn and what is on screen.
class Display {
 public:
  Display(std::ostream& out, int64_t width, std::string_view label)
      : out_(out), width_(width), argument_(label), label_(label) {}

  void Feed(std::string_view line) {
    if (recordRow(line)) return;
    startItem(line);
    draw(Parse(line));
  }

  void Close() {
    if (open_) write("\n");
    open_ = false;
  }

 private:
  bool recordRow(std::string_view line) {
    re2::StringPiece groups[3];
    if (!find(tableRe(), line, 0, groups)) return false;
    if (auto row = toInt(view(groups[1]))) names_[*row] = std::string(view(groups[2]));
    return true;
  }

  void startItem(std::string_view line) {
    re2::StringPiece groups[3];
    if (!find(itemRe(), line, 0, groups)) return;
    auto number = toInt(view(groups[1]));
    if (!number || *number == item_) return;
    Close();
    label_ = labelFor(*number, view(groups[1]), view(groups[2]));
    item_ = *number;
    last_ = -1;
  }

  std::string labelFor(int64_t number, std::string_view index, std::string_view count) const {
    if (auto it = names_.find(number); it != names_.end() && !it->second.empty()) return it->second;
    if (!argument_.empty()) return argument_;
    std::string counter(index);
    counter += '/';
    counter += count;
    return counter;
  }

  void draw(Percent percent) {
    if (!percent.found || percent.value == last_) return;
    std::string line = "\r";
    line += labeled(label_, percent.value, width_);
    write(line);
    last_ = percent.value;
    open_ = true;
  }

  // The bar is a live display, so every redraw is pushed out at once.
  void write(const std::string& s) {
    out_.write(s.data(), static_cast<std::streamsize>(s.size()));
    out_.flush();
  }

  std::ostream& out_;
  int64_t width_;
  std::string argument_;
  std::map<int64_t, std::string> names_;
  int64_t item_ = 0;
  std::string label_;
  int64_t last_ = -1;
  bool open_ = false;
};

}  // namespace

Percent Parse(std::string_view line) {
  std::vector<std::string_view> matches;
  re2::StringPiece groups[2];
  for (std::size_t from = 0; find(pctRe(), line, from, groups);) {
    matches.push_back(view(groups[1]));
    from = static_cast<std::size_t>(groups[0].data() + groups[0].size() - line.data());
  }
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    auto value = toInt(*it);
    if (value && *value >= 0 && *value <= 100) return {*value, true};
  }
  return {};
}

std::string Bar(int64_t percent, int64_t width) {
  const int64_t p = std::clamp<int64_t>(percent, 0, 100);
  const int64_t w = std::max<int64_t>(width, 3);
  const int64_t eaten = p * w / 100;
  std::string bar = "[";
  for (int64_t i = 0; i < w; ++i) {
    if (i < eaten) {
      bar += '-';
    } else if (i == eaten) {
      bar += eaten % 2 == 1 ? 'c' : 'C';
    } else {
      bar += (i - eaten) % 2 == 0 ? 'o' : ' ';
    }
  }
  bar += "] ";
  bar += std::to_string(p);
  bar += '%';
  return bar;
}

std::string clip(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  if (limit < 2) return std::string(limit, '.');
  std::string clipped(text.substr(0, limit - 2));
  clipped += "..";
  return clipped;
}

std::string labeled(std::string_view label, int64_t percent, int64_t width) {
  if (label.empty()) return Bar(percent, width);
  std::string line = clip(label, kLabelColumn);
  const std::size_t shown = codePoints(line);
  if (shown < kLabelColumn) line.append(kLabelColumn - shown, ' ');
  line += ' ';
  line += Bar(percent, width);
  return line;
}

text::Err Render(std::istream& in, std::ostream& out, int64_t width, std::string_view label) {
  Display display(out, width, label);
  text::LineReader reader(in.rdbuf(), "output", kMaxLine);
  std::string line;
  while (reader.Next(line)) display.Feed(line);
  display.Close();
  if (reader.Error()) drain(in.rdbuf());
  return reader.Error();
}

}  // namespace kel::progress
