#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "mirror/checker.h"
#include "mirror/planner.h"
#include "mirror/reader.h"

namespace kel::mirror {
namespace {

// An allowlist with data on both sides of its list: a comment, keys
// before and after, an anchor and its alias.
constexpr std::string_view kPlain =
    "# the mirror's allowlist\n"
    "repo: aur-mirror\n"
    "owner: &who alice\n"
    "packages:\n"
    "  - name: foo\n"
    "    approved: true\n"
    "    note: explicit\n"
    "  - name: bar\n"
    "    approved: true\n"
    "    note: dependency\n"
    "reviewers: [*who, bob]\n";

// The same list embedded in a literal block of a Kubernetes ConfigMap.
constexpr std::string_view kEmbedded =
    "apiVersion: v1\n"
    "kind: ConfigMap\n"
    "data:\n"
    "  allowlist.yaml: |\n"
    "    repo: aur-mirror\n"
    "    packages:\n"
    "      - name: foo\n"
    "        approved: true\n"
    "        note: explicit\n"
    "      - name: bar\n"
    "        approved: true\n"
    "        note: dependency\n"
    "  other: kept\n";

enum class Kind { kAdd, kRemove };

// A plan of kel's own, with one more edit: the bytes `from` (their first
// occurrence) become `to`.
struct Case {
  const char* what;
  std::string_view text;
  Kind kind;
  std::string_view from;
  std::string_view to;
};

Plan Tampered(const Case& c, const Reading& reading) {
  error::Outcome<Plan> planned =
      c.kind == Kind::kAdd ? PlanAdd(c.text, reading, {"baz"}, {"baz"}) : PlanRemove(c.text, reading, {"foo"});
  EXPECT_FALSE(planned.err) << c.what;
  Plan plan = std::move(planned.value);
  const std::size_t at = c.text.find(c.from);
  EXPECT_NE(at, std::string_view::npos) << c.what;
  plan.edits.push_back(Edit{at, c.from.size(), std::string(c.to)});
  std::sort(plan.edits.begin(), plan.edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  return plan;
}

std::optional<std::string> CheckTampered(const Case& c) {
  const Reading reading = ReadAllowlist(c.text);
  EXPECT_EQ(reading.entries.size(), 2u) << c.what;
  const Plan plan = Tampered(c, reading);
  return Check(c.text, reading, plan, Apply(c.text, plan.edits));
}

// Each of these results is valid YAML with no key twice and exactly the
// planned entries: only the data around the entries tells the edit from the
// one planned.
TEST(Check, RefusesAPlanThatAlsoChangesTheDataAroundTheEntries) {
  const Case cases[] = {
      {"a scalar's value", kPlain, Kind::kAdd, "repo: aur-mirror", "repo: aur-mirror-2"},
      {"a plain scalar quoted", kPlain, Kind::kAdd, "repo: aur-mirror", "repo: 'aur-mirror'"},
      {"a key renamed", kPlain, Kind::kAdd, "packages:", "package:"},
      {"two keys swapped", kPlain, Kind::kAdd, "repo: aur-mirror\nowner: &who alice\n",
       "owner: &who alice\nrepo: aur-mirror\n"},
      {"a key dropped", kPlain, Kind::kAdd, "repo: aur-mirror\n", ""},
      {"a key added at the end", kPlain, Kind::kAdd, "bob]\n", "bob]\nmore: 1\n"},
      {"an alias replaced by its value", kPlain, Kind::kAdd, "[*who, bob]", "[alice, bob]"},
      {"a tag added", kPlain, Kind::kAdd, "&who alice", "&who !!str alice"},
      {"a flow list item dropped", kPlain, Kind::kAdd, "[*who, bob]", "[*who]"},
      {"the line after the list swallowed", kPlain, Kind::kAdd, "reviewers: [*who, bob]\n", ""},
      {"a key before a removed entry", kPlain, Kind::kRemove, "owner: &who alice", "owner: &who carol"},
      {"the list's key, removing", kPlain, Kind::kRemove, "packages:", "pkgs:"},
      {"a key outside the block", kEmbedded, Kind::kAdd, "kind: ConfigMap", "kind: Secret"},
      {"a key after the block", kEmbedded, Kind::kAdd, "other: kept", "other: lost"},
      {"a key inside the block", kEmbedded, Kind::kAdd, "    repo: aur-mirror\n", "    repo: elsewhere\n"},
      {"the block's key, removing", kEmbedded, Kind::kRemove, "allowlist.yaml: |", "allowlist.yml: |"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> refusal = CheckTampered(c);
    if (!refusal) {
      ADD_FAILURE() << c.what << ": taken";
      continue;
    }
    EXPECT_TRUE(refusal->ends_with(c.kind == Kind::kAdd ? " would not be read as exactly those entries more"
                                                        : " would change more of the file than those entries"))
        << c.what << ": " << *refusal;
  }
}

// What YAML does not read as data may change beside the planned edit.
TEST(Check, TakesAPlanThatAlsoChangesOnlyCommentsOrLayout) {
  const Case cases[] = {
      {"a comment", kPlain, Kind::kAdd, "# the mirror's allowlist", "# reviewed"},
      {"spaces in a flow list", kPlain, Kind::kRemove, "[*who, bob]", "[ *who , bob ]"},
      {"a comment in the block", kEmbedded, Kind::kAdd, "    repo: aur-mirror\n", "    repo: aur-mirror  # ok\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckTampered(c), std::nullopt) << c.what;
}

}  // namespace
}  // namespace kel::mirror
