/*
 * Checks three planner functions on fixed inputs: which names NeedsQuotes flags, the exact text
 * EntryText writes, and how Apply splices byte-range edits into a string.
 */
#include <gtest/gtest.h>

#include "mirror/planner.h"

namespace kel::mirror {
namespace {

TEST(NeedsQuotes, NamesThatYamlReadsAsAnotherType) {
  // Nulls, booleans, numbers in several bases, dates, and texts that are no plain scalar; the
  // second list holds names that only begin or end like one of these.
  for (const char* name : {"null", "~",     "true",       "false", "yes",  "no", "y",   "n",   "on",  "off",   "123",
                           "0x1f", "0o17",  "0b101",      "1_000", "1.5",  "-1", "+12", ".5",  "1e5", "1.2.3", ".nan",
                           ".inf", "-.inf", "2026-12-17", "-",     "@foo", "=",  "<<",  "a:b", ""}) {
    EXPECT_TRUE(NeedsQuotes(name)) << name;
  }
  for (const char* name : {"foo", "lib32-glibc", "gtk+3", "python-yaml", "0ad", "7zip", "x264", "a.b_c", "e5", "nano",
                           "inform", "yes-please", "2048-game", "-dash", "0x", "1e", "1.0-rc1"}) {
    EXPECT_FALSE(NeedsQuotes(name)) << name;
  }
}

TEST(EntryText, KelsThreeLineForm) {
  EXPECT_EQ(EntryText("      ", "foo", true), "      - name: foo\n        approved: true\n        note: explicit\n");
  // The name yes is quoted, and is_explicit false gives the dependency note; an empty indent puts
  // the keys two columns in.
  EXPECT_EQ(EntryText("", "yes", false), "- name: \"yes\"\n  approved: true\n  note: dependency\n");
}

TEST(Apply, ReplacesEachRangeInOrder) {
  // Offsets count in the original text: {1, 2, "X"} replaces bc, and {4, 0, "YZ"} inserts before
  // e.
  EXPECT_EQ(Apply("abcdef", {{1, 2, "X"}, {4, 0, "YZ"}}), "aXdYZef");
  EXPECT_EQ(Apply("abc", {}), "abc");
  // A zero-length edit at the text's size appends.
  EXPECT_EQ(Apply("abc", {{3, 0, "!"}}), "abc!");
}

}  // namespace
}  // namespace kel::mirror
