#include "progress/progress.h"

#include "progress/match.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>
#include "error/error.h"
#include "io/io.h"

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

namespace {

bool troubleLine(std::string_view line) {
  constexpr std::string_view kWords[] = {"warning:", "error:"};
  for (std::string_view word : kWords) {
    if (line.size() >= word.size() && text::EqualFold(line.substr(0, word.size()), word)) return true;
  }
  return false;
}

}  // namespace

void Bars::Line(std::string_view line) {
  if (recordRow(line)) return;
  startItem(line);
  if (troubleLine(line)) troubled_ = true;
  draw(Parse(line));
}

void Bars::Errors(std::string_view chunk) {
  if (chunk.empty()) return;
  close();
  troubled_ = true;
  write(chunk);
  errors_open_ = chunk.back() != '\n';
}

void Bars::End(bool succeeded) {
  if (succeeded) complete();
  close();
  if (errors_open_) write("\n");
  errors_open_ = false;
}

bool Bars::recordRow(std::string_view line) {
  const std::optional<match::Row> row = match::TableRow(line);
  if (!row) return false;
  // The names come from flatpak's table: a remote's data, which must not
  // drive the terminal.
  if (auto number = toInt(row->number)) names_[*number] = text::EscapeControls(row->name);
  return true;
}

void Bars::startItem(std::string_view line) {
  const std::optional<match::Item> item = match::Counter(line);
  if (!item) return;
  auto number = toInt(item->number);
  if (!number || *number == item_) return;
  complete();
  close();
  label_ = labelFor(*number, item->number, item->count);
  item_ = *number;
  last_ = -1;
  troubled_ = false;
}

std::string Bars::labelFor(int64_t number, std::string_view index, std::string_view count) const {
  if (auto it = names_.find(number); it != names_.end() && !it->second.empty()) return it->second;
  if (!argument_.empty()) return argument_;
  std::string counter(index);
  counter += '/';
  counter += count;
  return counter;
}

// flatpak reports no progress for what it has at hand (a local or cached
// pull, an uninstall): an item it went past without trouble is done.
void Bars::complete() {
  if (last_ < 0 || last_ >= 100 || troubled_ || !open_) return;
  draw({100, true});
}

void Bars::close() {
  if (open_) write("\n");
  open_ = false;
}

void Bars::draw(Percent percent) {
  if (!percent.found || percent.value == last_) return;
  // A transaction of one ref has no counter: its one table row names it.
  if (label_.empty() && item_ == 0 && names_.size() == 1) label_ = names_.begin()->second;
  std::string line;
  if (errors_open_) line += '\n';
  errors_open_ = false;
  line += '\r';
  line += labeled(label_, percent.value, width_);
  write(line);
  last_ = percent.value;
  open_ = true;
}

// The bar is a live display, so every redraw is pushed out at once.
void Bars::write(std::string_view s) {
  out_.write(s.data(), static_cast<std::streamsize>(s.size()));
  out_.flush();
}

error::Err Feed(io::ByteSource& in, Bars& bars) {
  io::LineReader reader(in, "output", kMaxLine);
  std::string_view line;
  while (reader.Next(line)) bars.Line(line);
  if (reader.Error()) drain(in);
  return reader.Error();
}

error::Err Render(io::ByteSource& in, std::ostream& out, int64_t width, std::string_view label) {
  Bars bars(out, width, label);
  error::Err err = Feed(in, bars);
  bars.End(false);
  return err;
}

}  // namespace kel::progress
