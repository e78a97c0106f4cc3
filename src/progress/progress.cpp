#include "progress/progress.h"
#include "progress/progress_internal.h"

#include "progress/match.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <vector>
#include "error/error.h"
#include "io/io.h"
#include "text/text.h"

namespace kel::progress {

namespace {

constexpr std::size_t kLabelColumn = 28;
constexpr std::size_t kMaxLine = 1024 * 1024;

std::optional<int64_t> toInt(std::string_view digits) {
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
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
void drain(io::ByteSource& in) {
  char chunk[4096];
  while (in.Read(chunk, sizeof chunk) > 0) {
  }
}

// The state of one Render call: which item is drawn and what is on screen.
class Display {
 public:
  Display(std::ostream& out, int64_t width, std::string_view label)
      : out_(out), width_(width), argument_(text::EscapeControls(label)), label_(argument_) {}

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
    const std::optional<match::Row> row = match::TableRow(line);
    if (!row) return false;
    // The names come from flatpak's table: a remote's data, which must not
    // drive the terminal.
    if (auto number = toInt(row->number)) names_[*number] = text::EscapeControls(row->name);
    return true;
  }

  void startItem(std::string_view line) {
    const std::optional<match::Item> item = match::Counter(line);
    if (!item) return;
    auto number = toInt(item->number);
    if (!number || *number == item_) return;
    Close();
    label_ = labelFor(*number, item->number, item->count);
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
  const std::string_view digits = match::Percent(line);
  if (digits.empty()) return {};
  return {*toInt(digits), true};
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

error::Err Render(io::ByteSource& in, std::ostream& out, int64_t width, std::string_view label) {
  Display display(out, width, label);
  io::LineReader reader(in, "output", kMaxLine);
  std::string_view line;
  while (reader.Next(line)) display.Feed(line);
  display.Close();
  if (reader.Error()) drain(in);
  return reader.Error();
}

}  // namespace kel::progress
