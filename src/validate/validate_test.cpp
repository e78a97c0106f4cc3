/*
 * Tests the name checks in validate.h. A table runs each name through PkgName, FlatpakID and
 * Target. The byte sets are compared with the RE2 patterns they stand for. Other tests pin the
 * exact wording and escaping of each rejection message, and which container image references
 * ImageReference accepts.
 */
#include "validate/validate.h"

#include <gtest/gtest.h>
#ifdef KEL_HAVE_RE2
#include <re2/re2.h>
#endif

#include <random>
#include <string>
#include "error/error.h"

namespace kel::validate {
namespace {

// Gives the error's message, or the word "accepted" when the Err is empty, so a name that was
// wrongly accepted shows plainly in an equality failure.
std::string Message(const error::Err& err) { return err ? err->message : "accepted"; }

struct NameCase {
  std::string name;
  bool pkg, flatpak, target;
};

TEST(Validate, DecidesByCharactersAlone) {
  // "-rf", "." and ".." pass all three checks because only the bytes are judged. "caf\xc3\xa9"
  // fails because no byte of a UTF-8 sequence is in either set.
  const NameCase cases[] = {
      {"", false, false, false},
      {"firefox", true, true, true},
      {"Firefox", false, true, true},
      {"org.mozilla.firefox", true, true, true},
      {"org.mozilla.Firefox", false, true, true},
      {"gtk+", true, false, true},
      {"@", true, false, true},
      {"python_foo-1.2", true, true, true},
      {"-rf", true, true, true},
      {".", true, true, true},
      {"..", true, true, true},
      {"Gtk+", false, false, false},
      {"Foo@bar", false, false, false},
      {"fire fox", false, false, false},
      {"usr/bin", false, false, false},
      {"caf\xc3\xa9", false, false, false},
      {"caf\xe9", false, false, false},
      {"firefox\n", false, false, false},
      {"\nfirefox", false, false, false},
      {std::string("fire\0fox", 8), false, false, false},
      {"a\"b", false, false, false},
      {"a\\b", false, false, false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(text::Quote(c.name));
    // The negated Err is true when the name is accepted. For example, "Firefox" fails PkgName on
    // its capital F, passes FlatpakID, and so passes Target.
    EXPECT_EQ(!PkgName(c.name), c.pkg);
    EXPECT_EQ(!FlatpakID(c.name), c.flatpak);
    EXPECT_EQ(!Target(c.name), c.target);
  }
}

// The byte sets against the patterns they stand for, run by RE2 in Latin-1 so
// that every byte is one character: every single byte, and random names from
// an alphabet of allowed and refused bytes.
TEST(Validate, AgreesWithThePatterns) {
#ifndef KEL_HAVE_RE2
  GTEST_SKIP() << "built without RE2";
#else
  RE2::Options latin1;
  latin1.set_encoding(RE2::Options::EncodingLatin1);
  const RE2 pkg_name("[a-z0-9@._+-]+", latin1);
  const RE2 flatpak_id("[A-Za-z0-9._-]+", latin1);
  // What makepkg and pacman accept in a name.
  const RE2 installed_name("[A-Za-z0-9@_+][A-Za-z0-9@._+-]*", latin1);
  auto agree = [&](const std::string& name) {
    SCOPED_TRACE(text::Quote(name));
    EXPECT_EQ(IsPkgName(name), RE2::FullMatch(name, pkg_name));
    // The pattern's first class leaves out "-" and ".", which matches the check's test of the
    // first byte.
    EXPECT_EQ(!InstalledPkgName(name), RE2::FullMatch(name, installed_name));
    EXPECT_EQ(IsFlatpakID(name), RE2::FullMatch(name, flatpak_id));
  };
  // Every one-byte name, so each of the 256 flags is compared with the patterns once.
  for (int byte = 0; byte < 256; ++byte) agree(std::string(1, static_cast<char>(byte)));
  // The explicit length of 20 keeps the trailing NUL in the alphabet; without it the literal would
  // stop before that byte.
  const std::string alphabet("azAZ09@._+-/ \n\x7f\x80\xc3\xa9\xff\0", 20);
  // A fixed seed gives the same 2000 names on every run, so a failure can be repeated.
  std::mt19937 random(21);
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 5, so the empty name, which every check must refuse, comes up too.
    std::string name(random() % 6, ' ');
    for (char& c : name) c = alphabet[random() % alphabet.size()];
    agree(name);
  }
#endif
}

TEST(Validate, EachCheckHasItsOwnMessage) {
  EXPECT_EQ(Message(PkgName("")), "invalid package name \"\" (allowed: lowercase letters, digits, and @._+-)");
  EXPECT_EQ(Message(FlatpakID("")), "invalid flatpak app id \"\" (allowed: letters, digits, and ._-)");
  EXPECT_EQ(Message(Target("")), "invalid package name \"\" (allowed: letters, digits, and @._+-)");
  EXPECT_EQ(Message(FlatpakID("gtk+")), "invalid flatpak app id \"gtk+\" (allowed: letters, digits, and ._-)");
  EXPECT_EQ(Message(Target("Gtk+")), "invalid package name \"Gtk+\" (allowed: letters, digits, and @._+-)");
  EXPECT_EQ(Message(InstalledPkgName("-x")),
            "invalid package name \"-x\" (allowed: letters, digits, and @._+-, not starting with - or .)");
}

// Quote escapes quotes, backslashes and newlines, so a"b appears as "a\"b" and cannot break the
// message apart.
TEST(Validate, MessageEscapesTheRejectedName) {
  EXPECT_EQ(Message(PkgName("a\"b")),
            "invalid package name \"a\\\"b\" (allowed: lowercase letters, digits, and @._+-)");
  EXPECT_EQ(Message(Target("a\\b")), "invalid package name \"a\\\\b\" (allowed: letters, digits, and @._+-)");
  EXPECT_EQ(Message(FlatpakID("id\n")), "invalid flatpak app id \"id\\n\" (allowed: letters, digits, and ._-)");
}

TEST(Validate, ImageReferences) {
  const std::string sha = "@sha256:" + std::string(64, 'a');
  // "Registry/aur" passes because its upper-case first piece is read as a registry. "Aur" fails
  // because a lone piece is a path component and must be lower case.
  const struct {
    std::string image;
    bool valid;
  } cases[] = {
      {"aur", true},
      {"archlinux/archlinux:base-devel", true},
      {"registry.example.org/you/kel-builder" + sha, true},
      {"registry.example.org:5000/you/kel-builder:v1.2_3" + sha, true},
      {"localhost/a__b.c-d---e", true},
      {"Registry/aur", true},
      {"ghcr.io/x/y:Tag", true},
      {"", false},
      {"--privileged", false},
      {"-v=/:/host", false},
      {"aur --rm", false},
      {"aur\n", false},
      {"aur\t", false},
      {"a\x1b[2J", false},
      {"Aur", false},
      {"reg.io/Aur", false},
      {"a//b", false},
      {"a/", false},
      {"a_-b", false},
      {"a...b", false},
      {"-reg.io/a", false},
      {"reg.io:/a", false},
      {"reg.io:x/a", false},
      {"aur:", false},
      {"aur:-tag", false},
      {"aur:" + std::string(129, 't'), false},
      {"aur@sha256:" + std::string(63, 'a'), false},
      {"aur@sha256:" + std::string(64, 'A'), false},
      {"aur@sha512:" + std::string(64, 'a'), false},
      {"aur" + sha + "x", false},
      {"docker://aur", false},
  };
  // Quoting the image makes control bytes such as ESC readable in the failure output.
  for (const auto& c : cases) EXPECT_EQ(ImageReference(c.image), c.valid) << text::Quote(c.image);
}

}  // namespace
}  // namespace kel::validate
