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

std::optional<int64_t> ToInt(std::string_view digits) {
  // Up to 18 digits always fit, and are read once per line of a transaction.
  if (!digits.empty() && digits.size() <= 18) {
    int64_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  }
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::size_t CodePoints(std::string_view s) {
  std::size_t count = 0;
  while (!s.empty()) {
    s.remove_prefix(text::DecodeRune(s).width);
    ++count;
  }
  return count;
}

// Reads to the end so that a child writing into a pipe never blocks.
void Drain(io::ByteSource& in) {
  char chunk[4096];
  while (in.Read(chunk, sizeof chunk) > 0) {
  }
}

}  // namespace

Percent Parse(std::string_view line) {
  const std::string_view digits = match::Percent(line);
  if (digits.empty()) return {};
  return {*ToInt(digits), true};
}

namespace {

// The cells after the head: a space, then a pellet, and so on.
constexpr std::string_view kPellets =
    " o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o o";

void AppendBar(std::string& out, int64_t percent, int64_t width) {
  const int64_t p = std::clamp<int64_t>(percent, 0, 100);
  const int64_t w = std::max<int64_t>(width, 3);
  const int64_t eaten = p * w / 100;
  out += '[';
  out.append(static_cast<std::size_t>(eaten), '-');
  if (eaten < w) {
    out += eaten % 2 == 1 ? 'c' : 'C';
    // The pattern repeats every two cells, so a long bar is drawn in
    // pieces of even length.
    for (auto left = static_cast<std::size_t>(w - eaten - 1); left > 0;) {
      const std::size_t piece = std::min(left, kPellets.size() & ~std::size_t{1});
      out.append(kPellets.substr(0, piece));
      left -= piece;
    }
  }
  out += "] ";
  char digits[4];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, p);
  out.append(digits, static_cast<std::size_t>(end - digits));
  out += '%';
}

// The label clipped and padded to its column, and the space after it;
// nothing for an empty label.
std::string LabelColumn(std::string_view label) {
  if (label.empty()) return "";
  std::string column = Clip(label, kLabelColumn);
  const std::size_t shown = CodePoints(column);
  if (shown < kLabelColumn) column.append(kLabelColumn - shown, ' ');
  column += ' ';
  return column;
}

}  // namespace

std::string Bar(int64_t percent, int64_t width) {
  std::string bar;
  AppendBar(bar, percent, width);
  return bar;
}

std::string Clip(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  if (limit < 2) return std::string(limit, '.');
  std::string clipped(text.substr(0, limit - 2));
  clipped += "..";
  return clipped;
}

std::string Labeled(std::string_view label, int64_t percent, int64_t width) {
  std::string line = LabelColumn(label);
  AppendBar(line, percent, width);
  return line;
}

namespace {

bool TroubleLine(std::string_view line) {
  // No character but these four is w or e in another case.
  if (line.empty() || (line[0] != 'w' && line[0] != 'W' && line[0] != 'e' && line[0] != 'E')) return false;
  constexpr std::string_view kWords[] = {"warning:", "error:"};
  for (std::string_view word : kWords) {
    if (line.size() >= word.size() && text::EqualFold(line.substr(0, word.size()), word)) return true;
  }
  return false;
}

}  // namespace

// How much drawing is held back at most before it is written.
constexpr std::size_t kPendingLimit = 64 * 1024;

Bars::Bars(std::ostream& out, int64_t width, std::string_view label)
    : out_(out), width_(width), argument_(text::EscapeControls(label)) {
  SetLabel(argument_);
  pending_.reserve(kPendingLimit + 4096);
}

void Bars::Line(std::string_view line) {
  if (RecordRow(line)) return;
  StartItem(line);
  if (TroubleLine(line)) troubled_ = true;
  Draw(Parse(line));
  // Whole lines only, so that no bar is cut between two writes.
  if (pending_.size() >= kPendingLimit) Flush();
}

void Bars::Flush() {
  if (pending_.empty()) return;
  out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
  out_.flush();
  pending_.clear();
}

void Bars::Errors(std::string_view chunk) {
  if (chunk.empty()) return;
  Close();
  troubled_ = true;
  Write(chunk);
  errors_open_ = chunk.back() != '\n';
  Flush();
}

void Bars::End(bool succeeded) {
  if (succeeded) Complete();
  Close();
  if (errors_open_) Write("\n");
  errors_open_ = false;
  Flush();
}

bool Bars::RecordRow(std::string_view line) {
  const std::optional<match::Row> row = match::TableRow(line);
  if (!row) return false;
  // The names come from flatpak's table: a remote's data, which must not
  // drive the terminal.
  if (auto number = ToInt(row->number)) names_[*number] = text::EscapeControls(row->name);
  return true;
}

void Bars::StartItem(std::string_view line) {
  const std::optional<match::Item> item = match::Counter(line);
  // The same digits are the same item: nothing to convert.
  if (!item || item->number == item_digits_) return;
  auto number = ToInt(item->number);
  if (!number || *number == item_) return;
  Complete();
  Close();
  SetLabel(LabelFor(*number, item->number, item->count));
  item_ = *number;
  item_digits_ = item->number;
  last_ = -1;
  troubled_ = false;
}

std::string Bars::LabelFor(int64_t number, std::string_view index, std::string_view count) const {
  if (auto it = names_.find(number); it != names_.end() && !it->second.empty()) return it->second;
  if (!argument_.empty()) return argument_;
  std::string counter(index);
  counter += '/';
  counter += count;
  return counter;
}

// flatpak reports no progress for what it has at hand (a local or cached
// pull, an uninstall): an item it went past without trouble is done.
void Bars::Complete() {
  if (last_ < 0 || last_ >= 100 || troubled_ || !open_) return;
  Draw({100, true});
}

void Bars::Close() {
  if (open_) Write("\n");
  open_ = false;
}

void Bars::Draw(Percent percent) {
  if (!percent.found || percent.value == last_) return;
  // A transaction of one ref has no counter: its one table row names it.
  if (label_.empty() && item_ == 0 && names_.size() == 1) SetLabel(names_.begin()->second);
  if (errors_open_) pending_ += '\n';
  errors_open_ = false;
  pending_ += '\r';
  pending_ += column_;
  // The bar of a percentage is the same every time.
  std::string& bar = bars_[static_cast<std::size_t>(percent.value)];
  if (bar.empty()) AppendBar(bar, percent.value, width_);
  pending_ += bar;
  last_ = percent.value;
  open_ = true;
}

void Bars::SetLabel(std::string label) {
  label_ = std::move(label);
  column_ = LabelColumn(label_);
}

void Bars::Write(std::string_view s) { pending_ += s; }

namespace {

// The bar is a live display: before each read, which may wait for the
// child, what the lines read so far drew goes out.
class FlushingSource : public io::ByteSource {
 public:
  FlushingSource(io::ByteSource& in, Bars& bars) : in_(in), bars_(bars) {}
  std::size_t Read(char* buf, std::size_t n) override {
    bars_.Flush();
    return in_.Read(buf, n);
  }
  int ReadError() const override { return in_.ReadError(); }

 private:
  io::ByteSource& in_;
  Bars& bars_;
};

}  // namespace

error::Err Feed(io::ByteSource& in, Bars& bars) {
  FlushingSource source(in, bars);
  io::LineReader reader(source, "output", kMaxLine);
  std::string_view line;
  while (reader.Next(line)) bars.Line(line);
  if (reader.Error()) Drain(source);
  return reader.Error();
}

error::Err Render(io::ByteSource& in, std::ostream& out, int64_t width, std::string_view label) {
  Bars bars(out, width, label);
  error::Err err = Feed(in, bars);
  bars.End(false);
  return err;
}

}  // namespace kel::progress
