#include "validate/validate.h"

#include <array>
#include <string>

#include "error/error.h"

namespace kel::validate {

namespace {

// One flag for each of the 256 byte values, so that a name is judged a byte
// at a time, whatever its encoding: a byte of a UTF-8 sequence is never one
// of the allowed ASCII characters.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet MakeByteSet(std::string_view ranges, std::string_view singles) {
  ByteSet set{};
  for (std::size_t i = 0; i + 1 < ranges.size(); i += 2) {
    for (int c = static_cast<unsigned char>(ranges[i]); c <= static_cast<unsigned char>(ranges[i + 1]); ++c) {
      set[static_cast<std::size_t>(c)] = true;
    }
  }
  for (char c : singles) set[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr ByteSet kPkgNameBytes = MakeByteSet("az09", "@._+-");
constexpr ByteSet kFlatpakIDBytes = MakeByteSet("azAZ09", "._-");

bool AllIn(const ByteSet& set, std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!set[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

error::Error rejected(std::string_view what, std::string_view name, std::string_view allowed) {
  std::string message(what);
  message += ' ';
  message += text::Quote(name);
  message += " (allowed: ";
  message += allowed;
  message += ')';
  return error::Error{std::move(message)};
}

}  // namespace

bool IsPkgName(std::string_view name) { return AllIn(kPkgNameBytes, name); }

bool IsFlatpakID(std::string_view id) { return AllIn(kFlatpakIDBytes, id); }

error::Err PkgName(std::string_view name) {
  if (IsPkgName(name)) return std::nullopt;
  return rejected("invalid package name", name, "lowercase letters, digits, and @._+-");
}

error::Err FlatpakID(std::string_view id) {
  if (IsFlatpakID(id)) return std::nullopt;
  return rejected("invalid flatpak app id", id, "letters, digits, and ._-");
}

error::Err Target(std::string_view name) {
  if (IsPkgName(name) || IsFlatpakID(name)) return std::nullopt;
  return rejected("invalid package name", name, "letters, digits, and @._+-");
}

}  // namespace kel::validate
