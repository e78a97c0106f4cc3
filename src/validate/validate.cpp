#include "validate/validate.h"

#include <re2/re2.h>

#include <string>
#include "error/error.h"

namespace kel::validate {

namespace {

RE2::Options latin1() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

// Latin-1 so that every byte of a name is one character, valid UTF-8 or not.
// Compiled once, on first use, so that runs which check no name do not pay
// for compiling them.
const RE2& pkgNameRe() {
  static const RE2 re("^[a-z0-9@._+-]+$", latin1());
  return re;
}

const RE2& flatpakIDRe() {
  static const RE2 re("^[A-Za-z0-9._-]+$", latin1());
  return re;
}

bool matches(const RE2& re, std::string_view s) { return !s.empty() && RE2::FullMatch(s, re); }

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

error::Err PkgName(std::string_view name) {
  if (matches(pkgNameRe(), name)) return std::nullopt;
  return rejected("invalid package name", name, "lowercase letters, digits, and @._+-");
}

error::Err FlatpakID(std::string_view id) {
  if (matches(flatpakIDRe(), id)) return std::nullopt;
  return rejected("invalid flatpak app id", id, "letters, digits, and ._-");
}

error::Err Target(std::string_view name) {
  if (!PkgName(name) || !FlatpakID(name)) return std::nullopt;
  return rejected("invalid package name", name, "letters, digits, and @._+-");
}

}  // namespace kel::validate
