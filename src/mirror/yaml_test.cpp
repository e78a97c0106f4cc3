/*
 * Checks that ReadPlainYaml, the quick reader, either returns exactly the view ParseYaml builds or
 * declines with nullopt, and that ReadYaml returns the parser's view in both cases. The first test
 * feeds texts the quick reader must handle and compares the two views. The second feeds texts it
 * must refuse. The third passes a filter that sees each entry's line and name, and checks that
 * both readers drop unwanted entries while still counting every list. show turns a view into text,
 * so a failed comparison prints a readable difference.
 */
#include <gtest/gtest.h>

#include "mirror/mirror_internal.h"

namespace kel::mirror {
namespace {

// Renders validity or the problem, then each entry as [line name], then the number of lists. Two
// views that print the same can still differ in fields show leaves out, which is why the tests
// also compare with ==.
std::string show(const YamlView& view) {
  std::string s = view.valid ? "valid" : "invalid: " + view.problem;
  for (const YamlEntry& e : view.entries) s += " [" + std::to_string(e.line) + " " + e.name + "]";
  s += " lists " + std::to_string(view.lists.size());
  return s;
}

// Every text here lies within what the quick reader accepts, so it must answer and agree with the
// parser field by field. The show comparison gives a readable failure, and the == comparison
// covers the rest.
TEST(ReadYaml, TheQuickReaderGivesTheParsersView) {
  const std::string cases[] = {
      "",
      "# only a comment\n\n",
      "packages:\n      - name: foo\n        approved: true\n        note: explicit\n",
      "packages:\n- name: foo\n  approved: true\n- name: bar\nkind: Allowlist\n",
      "a:\n  b:\n    - name: x\n      deps:\n      - name: y\n      - lib\n    - name: z\n  c: 1\n",
      // A key with nothing after it, a second "name" key, a list as a name.
      "- name:\n  note: x\n- name: a\n  name: b\n- name:\n    - q\n  name: c\n",
      "k:\r\n  - name: a  # why\r\n    approved: true\r\n",
      "  indented:\n    - name: a\n",
      "- name: a\n-   name: b\n    note: wide\n- scalar\n",
      "list:\n  - name: gtk+3\n  - name: a.b_c/d-e@f\n",
  };
  for (const std::string& text : cases) {
    const std::optional<YamlView> plain = ReadPlainYaml(text);
    ASSERT_TRUE(plain.has_value()) << text;
    const YamlView parsed = ParseYaml(text);
    EXPECT_TRUE(parsed.valid) << text;
    EXPECT_EQ(show(*plain), show(parsed)) << text;
    EXPECT_TRUE(*plain == parsed) << text;
    // ReadYaml must give the parser's view whichever reader ends up answering.
    EXPECT_TRUE(ReadYaml(text) == parsed) << text;
  }
}

// Each text holds a construct the quick reader declines, so it must return nullopt rather than a
// view that could differ from the parser's.
TEST(ReadYaml, EverythingElseIsLeftToTheParser) {
  const std::string cases[] = {
      "k: \"quoted\"\n",
      "k: [a, b]\n",
      "k: {a: 1}\n",
      "\tk: v\n",
      "k: v\r",
      "k: two words\n",
      "k:\n  continued\n",
      "k: v\n  more\n",
      "k: &a v\nl: *a\n",
      "---\nk: v\n",
      "k: v\n...\n",
      "-\n  k: v\n",
      "my key: v\n",
      "k: v # caf\xc3\xa9\n",
      "k: |\n  text\n",
      "- name: @foo\n",
      "k: v\n- x\n",
      "a: 1\n b: 2\n",
      std::string(600, 'k') + ": v\n",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(ReadPlainYaml(text).has_value()) << text;
    // The parser's view is what ReadYaml gives for them.
    EXPECT_TRUE(ReadYaml(text) == ParseYaml(text)) << text;
  }
}

TEST(ReadYaml, WantedEntriesAreKeptAndEveryListCounted) {
  const std::string text = "a:\n  - name: x\n  - name: y\nb:\n  - name: z\n";
  // Both readers run with the same filter and must agree on the result.
  for (const auto& view : {*ReadPlainYaml(text, [](std::size_t line, std::string_view) { return line == 2; }),
                           ParseYaml(text, [](std::size_t line, std::string_view) { return line == 2; })}) {
    ASSERT_EQ(view.entries.size(), 1u);
    EXPECT_EQ(view.entries[0].name, "y");
    EXPECT_EQ(view.lists.size(), 2u);
  }
}

}  // namespace
}  // namespace kel::mirror
