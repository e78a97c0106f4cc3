// Text helpers shared by every module: %q quoting, Unicode white space and
// case, splitting into pieces and fields, and lexical path joining.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// A list of words: a command line, names, the pieces of a text.
using Words = std::vector<std::string>;

}  // namespace kel

namespace kel::text {

// s in double quotes with backslash escapes for quotes, backslashes and every
// byte or code point that is not printable (the %q of message formats).
std::string Quote(std::string_view s);

// s with every C0 control, DEL, C1 control and byte that is not valid
// UTF-8 escaped as Quote escapes it, without the quotes; everything else
// as it is. Text from outside goes through it before it reaches a
// terminal, so that no repository or remote can drive the terminal.
std::string EscapeControls(std::string_view s);
// Appends EscapeControls(s) to out.
void AppendEscaped(std::string& out, std::string_view s);

// Decodes one UTF-8 code point at the start of s. Invalid or truncated
// sequences, overlong forms and surrogates decode as -1 with a width of 1;
// an empty text as -1 with a width of 0.
struct Rune {
  char32_t value;  // (char32_t)-1 when invalid
  std::size_t width;
};
Rune DecodeRune(std::string_view s);
void AppendRune(std::string& out, char32_t r);

// Unicode white space: tab, LF, VT, FF, CR, space, U+0085, U+00A0 and the
// space, line and paragraph separator categories.
bool IsSpace(char32_t r);
// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);
// ASCII white space, as isspace(3) has it in the C locale: tab, line feed,
// vertical tab, form feed, carriage return and space.
constexpr bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// s without the white space at its ends. The usual text of the tools'
// answers starts and ends in printable ASCII and has nothing to trim, which
// is known at once; the rest goes to TrimEnds.
std::string_view TrimEnds(std::string_view s);
inline std::string_view Trim(std::string_view s) {
  const auto plain = [](char c) { return c > ' ' && c < '\x7f'; };
  if (s.empty() || (plain(s.front()) && plain(s.back()))) return s;
  return TrimEnds(s);
}
// The pieces of s between runs of white space; none for a blank text.
Words Fields(std::string_view s);
// The same fields as views into s.
std::vector<std::string_view> FieldViews(std::string_view s);
// The first field of rest as a view, rest moved past it; "" when rest holds
// no more fields.
std::string_view NextField(std::string_view& rest);
// Where c first occurs in s, or npos. The columns and lines of the tools'
// answers are often a few bytes long, where a look at each byte beats a
// call to memchr.
inline std::size_t Find(std::string_view s, char c) {
  constexpr std::size_t kNear = 16;
  const std::size_t near = s.size() < kNear ? s.size() : kNear;
  for (std::size_t i = 0; i < near; ++i) {
    if (s[i] == c) return i;
  }
  if (s.size() <= kNear) return std::string_view::npos;
  const std::size_t far = s.substr(kNear).find(c);
  return far == std::string_view::npos ? far : kNear + far;
}

// The pieces of a text at every sep, one at a time: adjacent separators
// give empty pieces, and a text that ends in sep has an empty last piece.
// Every splitting of text in memory goes through it; io::LineReader is its
// counterpart for a stream.
class Pieces {
 public:
  explicit Pieces(std::string_view text, char sep = '\n') : rest_(text), sep_(sep) {}

  bool Next(std::string_view& piece) {
    if (done_) return false;
    const std::size_t at = Find(rest_, sep_);
    if (at == std::string_view::npos) {
      piece = rest_;
      done_ = true;
    } else {
      piece = rest_.substr(0, at);
      rest_.remove_prefix(at + 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
  char sep_;
  bool done_ = false;
};

// How many pieces Pieces yields for text.
std::size_t PieceCount(std::string_view text, char sep = '\n');

// The pieces of s at every sep, as Pieces cuts them.
Words Split(std::string_view s, char sep);
// The same pieces as views into s.
std::vector<std::string_view> SplitViews(std::string_view s, char sep);
std::string JoinWords(const Words& words, std::string_view sep);

// Lower-casing and case-insensitive equality by Unicode simple case mapping.
// Bytes that are not valid UTF-8 are kept as they are and compare exactly.
std::string Lower(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
// s with an ASCII capital at its start in lower case, as a system's message
// ("No such file or directory") goes on in one of kel's sentences.
std::string LowerInitial(std::string s);

// Lexical path normalisation: one slash between elements, "." dropped,
// "x/.." dropped, "/.." is "/", no trailing slash but for "/", "" is ".".
std::string CleanPath(std::string_view path);
// Joins the non-empty pieces with "/" and cleans the result; "" when every
// piece is empty.
std::string JoinPath(const std::vector<std::string_view>& pieces);

}  // namespace kel::text
