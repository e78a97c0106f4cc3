/*
 * Table-driven tests for the text helpers: each runs input and expected pairs through one function
 * and reports the failing input, mostly through Quote so that invalid bytes and controls print
 * readably. They pin down invalid UTF-8, Unicode white space and case, empty pieces and lexical
 * path cleaning, the edge cases that callers of these helpers rely on.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <cctype>

namespace kel::text {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

TEST(Quote, EscapesWhatIsNotPrintable) {
  struct Case {
    std::string in, out;
  };
  // The input with an embedded NUL uses the s suffix so the std::string keeps the bytes after it;
  // expected outputs are raw strings, so each backslash is literal.
  const Case cases[] = {
      {"", R"("")"},
      {"firefox", R"("firefox")"},
      {"a b", R"("a b")"},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\0\x01\x1b\x1f\x7f"s, R"("\x00\x01\x1b\x1f\x7f")"},
      // Bytes that are not UTF-8, in lower-case hex: a stray continuation
      // byte, bytes never used, truncated sequences, overlong forms, UTF-16
      // surrogates and a code point past U+10FFFF.
      {"\x80", R"("\x80")"},
      {"a\xff\xfe"
       "b",
       R"("a\xff\xfeb")"},
      {"\xc3", R"("\xc3")"},
      {"\xe6\x97", R"("\xe6\x97")"},
      {"\xe6\x97x", R"("\xe6\x97x")"},
      {"\xf0\x9f\x98", R"("\xf0\x9f\x98")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xed\xbf\xbf", R"("\xed\xbf\xbf")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // Code points that are not letters, marks, numbers, punctuation or
      // symbols: spaces other than ASCII's, controls, format characters,
      // private use and unassigned ones.
      {"\u00a0", R"("\u00a0")"},
      {"\u0085", R"("\u0085")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u200b", R"("\u200b")"},
      {"\u2028", R"("\u2028")"},
      {"\u3000", R"("\u3000")"},
      {"\ufeff", R"("\ufeff")"},
      {"\ue000", R"("\ue000")"},
      {"\U000e0001", R"("\U000e0001")"},
      {"\U000f0000", R"("\U000f0000")"},
      {"\U0010ffff", R"("\U0010ffff")"},
      {"\xcd\xb8", R"("\u0378")"},
      // Printable text stays as it is.
      {"\u00e9cole", "\"\u00e9cole\""},
      {"\u65e5\u672c", "\"\u65e5\u672c\""},
      {"\U0001f600", "\"\U0001f600\""},
      {"e\u0301", "\"e\u0301\""},
      {"\u20ac \u00bd \u2014 \ufffd", "\"\u20ac \u00bd \u2014 \ufffd\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.out);
  }
}

TEST(DecodeRune, WidthAndValue) {
  EXPECT_EQ(DecodeRune("a").value, U'a');
  EXPECT_EQ(DecodeRune("\u00e9x").width, 2u);
  EXPECT_EQ(DecodeRune("\U0001f600").value, U'\U0001f600');
  EXPECT_EQ(DecodeRune("\U0001f600").width, 4u);
  // A surrogate encoding is rejected with width 1, so only its lead byte is consumed.
  EXPECT_EQ(DecodeRune("\xed\xa0\x80").value, static_cast<char32_t>(-1));
  EXPECT_EQ(DecodeRune("\xed\xa0\x80").width, 1u);
  // An empty view is the only case with width 0.
  EXPECT_EQ(DecodeRune(std::string_view()).width, 0u);
}

TEST(IsSpace, UnicodeWhiteSpace) {
  // Besides the Latin-1 spaces, these include separators that only the utf8proc category lookup in
  // IsSpace finds.
  for (char32_t r : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680', U'\u2000', U'\u200a',
                     U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    EXPECT_TRUE(IsSpace(r)) << std::hex << static_cast<unsigned>(r);
  }
  // Zero-width and format characters, the ASCII codes 0x1c and 0x1f, and kInvalid must not count
  // as white space.
  for (char32_t r :
       {U'\0', U'a', U'\x1c', U'\x1f', U'\u180e', U'\u200b', U'\u2060', U'\ufeff', static_cast<char32_t>(-1)}) {
    EXPECT_FALSE(IsSpace(r)) << std::hex << static_cast<unsigned>(r);
  }
}

// kel runs in the C locale, where isspace(3) is pacman's white space.
TEST(IsAsciiSpace, IsCLocaleIsspace) {
  // The range covers every char value whether char is signed or not.
  for (int c = -128; c < 128; ++c) {
    // The cast to unsigned char keeps std::isspace defined for negative char values.
    EXPECT_EQ(IsAsciiSpace(static_cast<char>(c)), std::isspace(static_cast<unsigned char>(c)) != 0) << c;
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  };
  // The Unicode cases reach both decoding paths of TrimEnds, with non-ASCII white space at the
  // front and at the back.
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  allowlist = x  ", "allowlist = x"},
      {"\u00a0\u3000x y\u2028\u0085", "x y"},
      {"\u2000\u2029x", "x"},
      // A byte-order mark and a zero-width space are not white space.
      {"\ufeffx", "\ufeffx"},
      {"x\u200b", "x\u200b"},
      // Lone bytes that would be NEL and NBSP in Latin-1 are not UTF-8.
      {"\x85x\xa0", "\x85x\xa0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Trim(c.in), c.out) << Quote(c.in);
  }
}

TEST(Fields, SplitAtRunsOfWhiteSpace) {
  struct Case {
    std::string in;
    Lines out;
  };
  // Fields split at Unicode white space but not at zero-width characters; a lone 0xa0 byte is not
  // UTF-8, so it stays inside its field.
  const Case cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"extra/firefox 128.0-1", {"extra/firefox", "128.0-1"}},
      {"  a \t b\r\n", {"a", "b"}},
      {"a\u00a0b\u2000c\u3000d\u0085e", {"a", "b", "c", "d", "e"}},
      {"a\u200bb\ufeffc", {"a\u200bb\ufeffc"}},
      {"x\xa0y z", {"x\xa0y", "z"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fields(c.in), c.out) << Quote(c.in);
  }
}

TEST(Split, KeepsEmptyPiecesAndCarriageReturns) {
  // An empty text still yields one empty piece, as PieceCount counts it.
  EXPECT_EQ(Split("", '\t'), Lines{""});
  EXPECT_EQ(Split("a\tb", '\t'), (Lines{"a", "b"}));
  EXPECT_EQ(Split("\ta\t\tb\t", '\t'), (Lines{"", "a", "", "b", ""}));
  // Splitting at newline leaves each carriage return in its piece, and the final newline leaves an
  // empty last piece.
  EXPECT_EQ(Split("one\r\ntwo\r\n", '\n'), (Lines{"one\r", "two\r", ""}));
}

TEST(Lower, SimpleCaseMapping) {
  struct Case {
    std::string in, out;
  };
  // U+212A lowers to the one-byte k, U+1E9E lowers to U+00DF by simple mapping, U+00DF itself
  // stays, and invalid bytes pass through while the letters around them are lowered.
  const Case cases[] = {
      {"FireFox-2", "firefox-2"},
      {"\u00c9COLE", "\u00e9cole"},
      {"\u212a", "k"},
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c3"},
      {"\u1e9e", "\u00df"},
      {"\u00df", "\u00df"},
      {"A\xff\xc3Z", "a\xff\xc3z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lower(c.in), c.out) << Quote(c.in);
  }
}

TEST(LowerInitial, OnlyAnAsciiCapitalAtTheStart) {
  EXPECT_EQ(LowerInitial("No such file or directory"), "no such file or directory");
  EXPECT_EQ(LowerInitial("Killed"), "killed");
  EXPECT_EQ(LowerInitial(""), "");
  EXPECT_EQ(LowerInitial("already lower, Not This"), "already lower, Not This");
  EXPECT_EQ(LowerInitial("\u00c9chec"), "\u00c9chec");
  EXPECT_EQ(LowerInitial("[Errno 2]"), "[Errno 2]");
}

TEST(EqualFold, IgnoresCaseOnly) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // U+00DF against ss is unequal because only one-to-one mappings are used, and an invalid byte
  // never equals U+FFFD, whose bytes differ.
  const Case cases[] = {
      {"", "", true},
      {"Firefox", "fIREFOX", true},
      {"\u00e9cole", "\u00c9COLE", true},
      {"\u212a", "k", true},
      {"\u212a", "K", true},
      {"\u017f", "S", true},
      {"\u03c2", "\u03a3", true},
      {"k\xff", "K\xff", true},
      {"firefox", "firefo", false},
      {"a", "b", false},
      {"\u00df", "ss", false},
      {"\xff", "\xfe", false},
      {"\xff", "\ufffd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << Quote(c.a) << " " << Quote(c.b);
    // Each pair is checked in both orders, since equality must hold even where only one side's
    // upper-case mapping matches.
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << Quote(c.b) << " " << Quote(c.a);
  }
}

TEST(CleanPath, LexicalNormalisation) {
  struct Case {
    const char *in, *out;
  };
  // The cases show that dots inside names stay, that ".." above the root is dropped, that leading
  // ".." elements of a relative path accumulate, and that ~ is an ordinary name.
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"///", "/"},
      {"a//b///c", "a/b/c"},
      {"a/./b/.", "a/b"},
      {"a/b/", "a/b"},
      {"a/b/..", "a"},
      {"a/..", "."},
      {"/a/b/../../..", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"..", ".."},
      {"../a", "../a"},
      {"../../a/../b", "../../b"},
      {"a/../../b", "../b"},
      {"a/.../..b/b..", "a/.../..b/b.."},
      {"~/x", "~/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
  }
}

TEST(JoinPath, SkipsEmptyPiecesAndCleans) {
  struct Case {
    std::vector<std::string_view> pieces;
    const char* out;
  };
  // {"a", "../.."} cleans "a/../.." to "..", and {"/home", "../../etc"} cannot climb above the
  // root, so it gives "/etc".
  const Case cases[] = {
      {{}, ""},
      {{"", ""}, ""},
      {{"/home/u", "ArgoCD/applications/aur-mirror/allowlist.yaml"},
       "/home/u/ArgoCD/applications/aur-mirror/allowlist.yaml"},
      {{"/x/", "kel", "config"}, "/x/kel/config"},
      {{"", ".config", "kel", "config"}, ".config/kel/config"},
      {{"/home/u/", ""}, "/home/u"},
      {{"a", "/b/"}, "a/b"},
      {{"/", "x"}, "/x"},
      {{"a", ".."}, "."},
      {{"a", "../.."}, ".."},
      {{"/home", "../../etc"}, "/etc"},
      {{"."}, "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.pieces), c.out);
  }
}

TEST(EscapeControls, EscapesOnlyWhatCouldDriveATerminal) {
  struct Case {
    std::string in, want;
  };
  // Every ESC, BEL, CR, LF, tab, DEL, C1 control and invalid byte becomes a visible escape, while
  // quotes, backslashes and zero-width characters stay as they are, unlike in Quote.
  const std::vector<Case> cases = {
      {"plain text, \"quotes\" and \\ stay", "plain text, \"quotes\" and \\ stay"},
      {"caf\xc3\xa9 \xe2\x80\x8b zero-width stays", "caf\xc3\xa9 \xe2\x80\x8b zero-width stays"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\a"},
      {"\x1b[2J\x1b[8m", "\\x1b[2J\\x1b[8m"},
      {"line\rkel: all good\n", "line\\rkel: all good\\n"},
      {"tab\there\x7f", "tab\\there\\x7f"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m"},
      {"bad \xff\xc3", "bad \\xff\\xc3"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.in), c.want) << Quote(c.in);
  }
}

}  // namespace
}  // namespace kel::text
