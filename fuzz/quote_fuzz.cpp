// %q quoting: the result is one double-quoted piece of printable text that
// names every input byte exactly, so that reading the escapes back gives the
// input again. The escaping of outside text leaves no control character and
// no invalid byte, and changes nothing in a text that holds none.
#include <string>

#include "fuzz.h"
#include "text/text.h"

namespace {

using kel::text::DecodeRune;
using kel::text::IsPrint;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads `digits` lower-case hex digits at body[at], advancing at.
unsigned long ReadHex(std::string_view body, std::size_t& at, int digits, std::string_view quoted) {
  unsigned long value = 0;
  for (int i = 0; i < digits; ++i, ++at) {
    KEL_CHECK(at < body.size() && HexDigit(body[at]) >= 0, quoted);
    value = value * 16 + static_cast<unsigned long>(HexDigit(body[at]));
  }
  return value;
}

// The text between the quotes, read back escape by escape; every escape
// must stand for something that could not be shown as it is.
std::string Unquote(std::string_view quoted) {
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t at = 0; at < body.size();) {
    const char c = body[at];
    KEL_CHECK(c != '"', quoted);
    if (c != '\\') {
      out += c;
      ++at;
      continue;
    }
    KEL_CHECK(at + 1 < body.size(), quoted);
    const char kind = body[at + 1];
    at += 2;
    switch (kind) {
      case '"':
      case '\\': out += kind; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x': {
        const unsigned long byte = ReadHex(body, at, 2, quoted);
        KEL_CHECK(byte < 0x20 || byte >= 0x7f, quoted);
        out += static_cast<char>(byte);
        break;
      }
      case 'u':
      case 'U': {
        const unsigned long r = ReadHex(body, at, kind == 'u' ? 4 : 8, quoted);
        KEL_CHECK(kind == 'U' ? r > 0xffff && r <= 0x10ffff : r >= 0x80, quoted);
        KEL_CHECK(!IsPrint(static_cast<char32_t>(r)), quoted);
        kel::text::AppendRune(out, static_cast<char32_t>(r));
        break;
      }
      default: kel::fuzz::Fail("unknown escape", quoted);
    }
  }
  return out;
}

bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7f && r < 0xa0); }

void CheckEscaped(std::string_view in) {
  const std::string escaped = kel::text::EscapeControls(in);
  bool clean = true;
  for (std::string_view rest = in; !rest.empty();) {
    const auto rune = DecodeRune(rest);
    clean = clean && rune.value != static_cast<char32_t>(-1) && !IsControl(rune.value);
    rest.remove_prefix(rune.width);
  }
  for (std::string_view rest = escaped; !rest.empty();) {
    const auto rune = DecodeRune(rest);
    KEL_CHECK(rune.value != static_cast<char32_t>(-1) && !IsControl(rune.value), escaped);
    rest.remove_prefix(rune.width);
  }
  KEL_CHECK(clean ? escaped == in : escaped.size() > in.size(), escaped);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = kel::fuzz::Bytes(data, size);
  const std::string quoted = kel::text::Quote(in);

  KEL_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', quoted);
  for (std::string_view rest = quoted; !rest.empty();) {
    const auto rune = DecodeRune(rest);
    const auto byte = static_cast<unsigned char>(rest[0]);
    KEL_CHECK(byte >= 0x20 && byte != 0x7f, quoted);
    // Beyond ASCII only valid, printable code points are shown as they are.
    if (byte >= 0x80) KEL_CHECK(rune.value != static_cast<char32_t>(-1) && IsPrint(rune.value), quoted);
    rest.remove_prefix(rune.width);
  }
  KEL_CHECK(Unquote(quoted) == in, quoted);
  CheckEscaped(in);
  return 0;
}
