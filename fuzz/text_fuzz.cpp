// Trimming and field splitting judge ASCII bytes without decoding them; this
// target checks both against the plain reading, code point by code point.
#include <string>
#include <vector>

#include "fuzz.h"

namespace {

using kel::text::DecodeRune;
using kel::text::IsSpace;

struct Piece {
  std::size_t at;
  std::size_t width;
  bool space;
};

std::vector<Piece> Runes(std::string_view s) {
  std::vector<Piece> pieces;
  for (std::size_t at = 0; at < s.size();) {
    const kel::text::Rune r = DecodeRune(s.substr(at));
    pieces.push_back({at, r.width, IsSpace(r.value)});
    at += r.width;
  }
  return pieces;
}

std::string_view TrimByRunes(std::string_view s) {
  std::size_t begin = 0, end = 0;
  bool seen = false;
  for (const Piece& p : Runes(s)) {
    if (p.space) continue;
    if (!seen) begin = p.at;
    seen = true;
    end = p.at + p.width;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> FieldsByRunes(std::string_view s) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  bool in_field = false;
  for (const Piece& p : Runes(s)) {
    if (p.space && in_field) fields.push_back(s.substr(start, p.at - start));
    if (!p.space && !in_field) start = p.at;
    in_field = !p.space;
  }
  if (in_field) fields.push_back(s.substr(start));
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s = kel::fuzz::Bytes(data, size);
  const std::string_view trimmed = kel::text::Trim(s);
  const std::string_view want = TrimByRunes(s);
  KEL_CHECK(trimmed.size() == want.size() && (want.empty() || trimmed.data() == want.data()), s);
  KEL_CHECK(kel::text::FieldViews(s) == FieldsByRunes(s), s);
  return 0;
}
