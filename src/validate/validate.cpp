#include "validate/validate.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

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

error::Error Rejected(std::string_view what, std::string_view name, std::string_view allowed) {
  std::string message(what);
  message += ' ';
  message += text::Quote(name);
  message += " (allowed: ";
  message += allowed;
  message += ')';
  return error::Error{std::move(message)};
}

bool LowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool Alnum(char c) { return LowerAlnum(c) || (c >= 'A' && c <= 'Z'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Hex(char c) { return Digit(c) || (c >= 'a' && c <= 'f'); }

// One piece of a repository's path: runs of lower-case letters and digits,
// joined by ".", "_", "__" or one or more "-".
bool PathComponent(std::string_view s) {
  if (s.empty() || !LowerAlnum(s.front()) || !LowerAlnum(s.back())) return false;
  for (std::size_t i = 0; i < s.size();) {
    if (LowerAlnum(s[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < s.size() && !LowerAlnum(s[end])) ++end;
    const std::string_view separator = s.substr(i, end - i);
    const bool dashes = separator.find_first_not_of('-') == std::string_view::npos;
    if (!dashes && separator != "." && separator != "_" && separator != "__") return false;
    i = end;
  }
  return true;
}

// A registry host name with an optional port: labels of letters, digits
// and inner dashes, separated by dots.
bool Registry(std::string_view s) {
  if (const std::size_t colon = s.find(':'); colon != std::string_view::npos) {
    const std::string_view port = s.substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), Digit)) return false;
    s = s.substr(0, colon);
  }
  for (std::string_view label : text::SplitViews(s, '.')) {
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return Alnum(c) || c == '-'; })) return false;
  }
  return true;
}

bool Tag(std::string_view s) {
  if (s.empty() || s.size() > 128 || !(Alnum(s[0]) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return Alnum(c) || c == '_' || c == '.' || c == '-'; });
}

bool Digest(std::string_view s) {
  constexpr std::string_view kAlgorithm = "sha256:";
  if (!s.starts_with(kAlgorithm) || s.size() != kAlgorithm.size() + 64) return false;
  return std::all_of(s.begin() + kAlgorithm.size(), s.end(), Hex);
}

// As docker reads a name: its first piece names a registry when more
// pieces follow and it holds a dot or a colon, is localhost, or has an
// upper-case letter.
bool ImageName(std::string_view s) {
  const std::vector<std::string_view> pieces = text::SplitViews(s, '/');
  std::size_t first = 0;
  if (pieces.size() > 1) {
    const std::string_view head = pieces[0];
    const bool upper = std::any_of(head.begin(), head.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (head.find_first_of(".:") != std::string_view::npos || head == "localhost" || upper) {
      if (!Registry(head)) return false;
      first = 1;
    }
  }
  return std::all_of(pieces.begin() + static_cast<std::ptrdiff_t>(first), pieces.end(), PathComponent);
}

}  // namespace

bool IsPkgName(std::string_view name) { return AllIn(kPkgNameBytes, name); }

bool IsFlatpakID(std::string_view id) { return AllIn(kFlatpakIDBytes, id); }

bool ImageReference(std::string_view image) {
  if (const std::size_t at = image.find('@'); at != std::string_view::npos) {
    if (!Digest(image.substr(at + 1))) return false;
    image = image.substr(0, at);
  }
  const std::size_t colon = image.rfind(':');
  const std::size_t slash = image.rfind('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon > slash)) {
    if (!Tag(image.substr(colon + 1))) return false;
    image = image.substr(0, colon);
  }
  return ImageName(image);
}

error::Err InstalledPkgName(std::string_view name) {
  constexpr ByteSet kBytes = MakeByteSet("azAZ09", "@._+-");
  if (AllIn(kBytes, name) && name[0] != '-' && name[0] != '.') return std::nullopt;
  return Rejected("invalid package name", name, "letters, digits, and @._+-, not starting with - or .");
}

error::Err PkgName(std::string_view name) {
  if (IsPkgName(name)) return std::nullopt;
  return Rejected("invalid package name", name, "lowercase letters, digits, and @._+-");
}

error::Err FlatpakID(std::string_view id) {
  if (IsFlatpakID(id)) return std::nullopt;
  return Rejected("invalid flatpak app id", id, "letters, digits, and ._-");
}

error::Err Target(std::string_view name) {
  if (IsPkgName(name) || IsFlatpakID(name)) return std::nullopt;
  return Rejected("invalid package name", name, "letters, digits, and @._+-");
}

}  // namespace kel::validate
