/*
 * Decodes UTF-8 one code point at a time and builds the quoting, escaping, trimming, splitting,
 * case and path helpers on that decoder. DecodeRune alone judges validity. ForEachRune walks a
 * text with it, and each invalid byte comes out as its own one-byte step with the value kInvalid,
 * which callers copy or escape byte by byte. Unicode classes and case mappings come from utf8proc,
 * while ASCII bytes are judged alone where that avoids a decode. Splitting goes through Pieces,
 * and path joining through CleanPath.
 */
#include "text/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kel::text {

namespace {

// DecodeRune's value for a byte it cannot decode; it lies above U+10FFFF, so no valid code point
// equals it, and the class and case helpers test for it before calling utf8proc.
constexpr char32_t kInvalid = static_cast<char32_t>(-1);
constexpr char kHex[] = "0123456789abcdef";

// Writes the low digits*4 bits of value as lower-case hex, most significant digit first: value
// 0x1b with digits 2 takes shifts 4 then 0 and appends "1b". Higher bits are dropped.
void AppendHex(std::string& out, unsigned long value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// Calls f(rune, bytes) for each code point of s, invalid bytes one by one.
template <typename F>
void ForEachRune(std::string_view s, F&& f) {
  while (!s.empty()) {
    // s is not empty here, so width is at least 1 and the loop always advances.
    Rune r = DecodeRune(s);
    f(r.value, s.substr(0, r.width));
    s.remove_prefix(r.width);
  }
}

char32_t LowerRune(char32_t r) {
  return r == kInvalid ? r : static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t UpperRune(char32_t r) {
  return r == kInvalid ? r : static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

}  // namespace

Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {kInvalid, 0};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t width;
  char32_t value, min;
  // Lead bytes 0xc0 and 0xc1 could only start overlong two-byte forms, and 0xf5 and above would go
  // past U+10FFFF, so they fall to the invalid branch.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    width = 2, value = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    width = 3, value = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    width = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return {kInvalid, 1};
  }
  // A truncated sequence consumes only its lead byte, so the bytes after it are judged on their
  // own by the next call.
  if (s.size() < width) return {kInvalid, 1};
  for (std::size_t i = 1; i < width; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {kInvalid, 1};
    // Each continuation byte adds six bits: for 0xc3 0xa9, value starts at 0x03 and becomes (0x03
    // << 6) | 0x29 = 0xe9.
    value = (value << 6) | (byte(i) & 0x3f);
  }
  // Rejects overlong three- and four-byte forms, values past U+10FFFF and UTF-16 surrogates, again
  // with width 1, so a caller handles the lead byte alone and rescans the rest.
  if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return {kInvalid, 1};
  return {value, width};
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xc0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xe0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  }
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xa0: return true;
  }
  // Every space below U+0100 is in the switch above, so the rest of that range needs no lookup;
  // kInvalid is excluded before it is cast to utf8proc's signed type.
  if (r < 0x100 || r == kInvalid) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: return false;
  }
}

bool IsPrint(char32_t r) {
  // The ASCII space is the only separator counted as printable; other spaces, controls, format
  // characters, private use, surrogates and unassigned code points reach the default and are
  // escaped by Quote.
  if (r == ' ') return true;
  if (r == kInvalid) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO: return true;
    default: return false;
  }
}

namespace {

// The escape of a code point that is not printable: the short form of a
// C escape where there is one, else its number.
void AppendEscape(std::string& out, char32_t r) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  if (r < ' ' || r == 0x7f) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  // Room for the two quotes; escapes make the result longer, and the string grows as needed.
  out.reserve(s.size() + 2);
  out += '"';
  ForEachRune(s, [&](char32_t r, std::string_view bytes) {
    // An invalid byte arrives alone, so bytes holds exactly that one byte.
    if (r == kInvalid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(bytes[0]), 2);
      return;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      return;
    }
    // Printable code points are copied as their original bytes, not re-encoded.
    if (IsPrint(r)) {
      out += bytes;
      return;
    }
    AppendEscape(out, r);
  });
  out += '"';
  return out;
}

namespace {

// C0 controls, DEL and the C1 range U+0080 to U+009F; only these are escaped by AppendEscaped,
// whereas Quote also escapes non-ASCII spaces and format characters.
bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7f && r < 0xa0); }

}  // namespace

void AppendEscaped(std::string& out, std::string_view s) {
  // Most text is printable ASCII and is copied in one piece.
  std::size_t plain = 0;
  // Each printable ASCII byte is a whole code point, so decoding can start right after this
  // prefix.
  while (plain < s.size() && static_cast<unsigned char>(s[plain]) >= 0x20 &&
         static_cast<unsigned char>(s[plain]) < 0x7f) {
    ++plain;
  }
  out.append(s.substr(0, plain));
  if (plain == s.size()) return;
  ForEachRune(s.substr(plain), [&](char32_t r, std::string_view bytes) {
    if (r == kInvalid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(bytes[0]), 2);
    } else if (IsControl(r)) {
      AppendEscape(out, r);
    } else {
      out += bytes;
    }
  });
}

std::string EscapeControls(std::string_view s) {
  std::string out;
  // Escapes only lengthen the text, so the input size is a lower bound for the output.
  out.reserve(s.size());
  AppendEscaped(out, s);
  return out;
}

// Trimming and splitting meet mostly ASCII: a byte below 0x80 is always a
// code point of its own, whatever surrounds it, so it is judged alone and
// only the rest is decoded.
namespace {

bool IsAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The end of the last code point of s that is no white space, or 0.
std::size_t LastNonSpaceEnd(std::string_view s) {
  // at is the byte offset past each code point; end takes it only after a non-space, so trailing
  // white space is left out.
  std::size_t end = 0, at = 0;
  ForEachRune(s, [&](char32_t r, std::string_view bytes) {
    at += bytes.size();
    if (!IsSpace(r)) end = at;
  });
  return end;
}

}  // namespace

std::string_view TrimEnds(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size() && IsAscii(s[begin]) && IsAsciiSpace(s[begin])) ++begin;
  // The ASCII scan stopped at a byte that starts a multi-byte or invalid sequence, so leading
  // white space may go on beyond ASCII.
  if (begin < s.size() && !IsAscii(s[begin])) {
    // Leading white space beyond ASCII: decode from here.
    std::string_view rest = s.substr(begin);
    while (!rest.empty()) {
      const Rune r = DecodeRune(rest);
      if (!IsSpace(r.value)) break;
      rest.remove_prefix(r.width);
    }
    // The tail is found by decoding rest forward, with the same code point boundaries ForEachRune
    // gives everywhere else.
    return rest.substr(0, LastNonSpaceEnd(rest));
  }
  std::size_t end = s.size();
  while (end > begin && IsAscii(s[end - 1]) && IsAsciiSpace(s[end - 1])) --end;
  // Example: for a space, x and the two bytes of U+00A0, begin is 1, the backward ASCII scan stops
  // at once at 0xa0, and LastNonSpaceEnd of x plus those bytes returns 1, so the result is "x".
  if (end > begin && !IsAscii(s[end - 1])) {
    // s[begin] is a code point of its own, so decoding may start there.
    return s.substr(begin, LastNonSpaceEnd(s.substr(begin, end - begin)));
  }
  // Both ends are ASCII here; for a text of only ASCII white space begin equals the size and the
  // result is empty.
  return s.substr(begin, end - begin);
}

namespace {

// The end of the run of code points from p on that are white space (or,
// with space false, that are not), judging ASCII bytes without decoding.
const char* RunEnd(const char* p, const char* end, bool space) {
  while (p < end) {
    if (IsAscii(*p)) {
      // With space true the run stops at the first non-space, with false at the first space; a
      // truncated sequence at the end decodes as one invalid, non-space byte.
      if (IsAsciiSpace(*p) != space) break;
      ++p;
      continue;
    }
    const Rune r = DecodeRune(std::string_view(p, static_cast<std::size_t>(end - p)));
    if (IsSpace(r.value) != space) break;
    p += r.width;
  }
  return p;
}

}  // namespace

std::string_view NextField(std::string_view& rest) {
  const char* end = rest.data() + rest.size();
  // When rest holds only white space, start and stop both equal end, so the field is empty and
  // rest becomes empty.
  const char* start = RunEnd(rest.data(), end, true);
  const char* stop = RunEnd(start, end, false);
  const std::string_view field(start, static_cast<std::size_t>(stop - start));
  rest = std::string_view(stop, static_cast<std::size_t>(end - stop));
  return field;
}

std::vector<std::string_view> FieldViews(std::string_view s) {
  std::vector<std::string_view> fields;
  // NextField yields an empty field only once rest has no more fields, so the first empty one ends
  // the loop.
  for (std::string_view field = NextField(s); !field.empty(); field = NextField(s)) fields.push_back(field);
  return fields;
}

Words Fields(std::string_view s) {
  const std::vector<std::string_view> views = FieldViews(s);
  return Words(views.begin(), views.end());
}

std::vector<std::string_view> SplitViews(std::string_view s, char sep) {
  std::vector<std::string_view> pieces;
  Pieces cut(s, sep);
  // Pieces yields at least one piece, so an empty s gives one empty view.
  for (std::string_view piece; cut.Next(piece);) pieces.push_back(piece);
  return pieces;
}

std::size_t PieceCount(std::string_view text, char sep) {
  // n separators always give n + 1 pieces from Pieces, so an empty text counts 1.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), sep)) + 1;
}

Words Split(std::string_view s, char sep) {
  const std::vector<std::string_view> views = SplitViews(s, sep);
  return Words(views.begin(), views.end());
}

std::string JoinWords(const Words& words, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += sep;
    out += words[i];
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out;
  // Only a size hint: a case mapping can change a code point's byte length, as the three bytes of
  // U+212A lower to the single byte k.
  out.reserve(s.size());
  ForEachRune(s, [&](char32_t r, std::string_view bytes) {
    if (r == kInvalid) {
      out += bytes;
    } else {
      AppendRune(out, LowerRune(r));
    }
  });
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    Rune ra = DecodeRune(a), rb = DecodeRune(b);
    if (ra.value == kInvalid || rb.value == kInvalid) {
      // If either side is invalid the raw steps are compared; an invalid step is one byte of 0x80
      // or above, so it never matches a valid code point, whether ASCII or multi-byte.
      if (a.substr(0, ra.width) != b.substr(0, rb.width)) return false;
    } else if (ra.value != rb.value && LowerRune(ra.value) != LowerRune(rb.value) &&
               UpperRune(ra.value) != UpperRune(rb.value)) {
      return false;
    }
    a.remove_prefix(ra.width);
    b.remove_prefix(rb.width);
  }
  // A leftover on either side means one text is longer, as with firefox against firefo.
  return a.empty() && b.empty();
}

std::string LowerInitial(std::string s) {
  // Only an ASCII capital is changed; a non-ASCII first letter stays as it is.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> elements;
  std::size_t leading_dotdots = 0;  // ".." elements a relative path cannot drop
  for (std::string_view element : SplitViews(path, '/')) {
    // Empty elements come from repeated, leading or trailing slashes.
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A ".." cancels the last element only if that is a name and not a kept "..": in "a/../../b"
      // the first ".." drops a, the second is kept as leading, and the result is "../b".
      if (elements.size() > leading_dotdots) {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
        ++leading_dotdots;
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += '/';
    out += elements[i];
  }
  // A relative path whose elements all cancel, such as "a/..", ends up empty and becomes ".".
  return out.empty() ? "." : out;
}

std::string JoinPath(const std::vector<std::string_view>& pieces) {
  std::string joined;
  for (std::string_view piece : pieces) {
    // Skipping empty pieces keeps a leading "" from making the result a rooted path.
    if (piece.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += piece;
  }
  // An all-empty join stays "" instead of the "." CleanPath would give; otherwise doubled slashes,
  // as from "a" and "/b/", are cleaned to "a/b".
  return joined.empty() ? joined : CleanPath(joined);
}

}  // namespace kel::text
