// Which list is the allowlist, and what its entries say, as YAML reads
// them: kel adds only to the list that holds the entries (named items of
// other resources are no entries), reads every valid file and refuses every
// invalid one before it asks the resolver, approves only what YAML reads as
// true, follows aliases, and leaves a lint-clean file lint-clean. Every file
// kel writes is read back by libyaml and, where installed, by PyYAML and
// yamllint.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "allowlist_entries.h"
#include "text/text.h"
#include "world.h"
#include "yaml_data.h"
#include "yaml_readers.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

std::string Added(const Words& names) {
  std::string out =
      "added " + std::to_string(names.size()) + " package(s) to the allowlist; review with git diff and push\n";
  for (const std::string& name : names) out += "  " + name + "\n";
  return out;
}

class AllowlistLists : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    path_ = dir_ + "/gitops/allowlist.yaml";
    Env("KEL_ALLOWLIST", path_);
    Tool("aur")
        .On(Depends({"aurview"}), {.out = "aurview\nlibview\n"})
        .On(Depends({"foo"}), {.out = "foo\nlibfoo\n"})
        .On(Depends({"bar"}), {.out = "bar\nlibfoo\n"})
        .On(Depends({"foo", "bar"}), {.out = "foo\nbar\nlibfoo\n"})
        .On(Depends({"bar", "foo"}), {.out = "foo\nbar\nlibfoo\n"});
  }

  void Allowlist(const std::string& bytes) { WriteFile("gitops/allowlist.yaml", bytes); }
  std::string Allowlist() const { return ReadFile("gitops/allowlist.yaml"); }

  // Every document of the allowlist, as libyaml's loader reads it.
  std::string Data() const { return ShowYaml(LoadYaml(Allowlist())); }

  // yamllint's findings in the allowlist, which must be none; a reader
  // that is not installed is said once and skipped.
  void ExpectLintClean(const std::string& what) {
    const std::optional<std::string> lint = YamlLint(path_);
    if (!lint) {
      std::cerr << "yamllint is not installed; " << what << " not linted\n";
      return;
    }
    EXPECT_EQ(*lint, "") << what << ":\n" << Allowlist();
  }

  std::string path_;
};

// A Deployment, a maintainers list or a CronJob beside the allowlist all
// hold lists of items with a name; none of them is the allowlist.
TEST_F(AllowlistLists, AddWritesIntoTheAllowlistAndNeverAnotherResourcesList) {
  struct Case {
    std::string name;
    std::string file;
    std::string after;  // libyaml's data after kel mirror add aurview
  };
  const std::string packages = "---\npackages:\n" + Entry("foo", "explicit", "  ");
  const Case cases[] = {
      {"a Deployment after the allowlist",
       packages + "---\nkind: Deployment\nspec:\n  template:\n    spec:\n      containers:\n        - name: web\n"
                  "          image: nginx\n",
       "{packages: [{name: foo, approved: true, note: explicit}, {name: aurview, approved: true, note: explicit}, "
       "{name: libview, approved: true, note: dependency}]} --- {kind: Deployment, spec: {template: {spec: "
       "{containers: [{name: web, image: nginx}]}}}}"},
      {"a maintainers list after the entries",
       packages + "maintainers:\n  - name: Jane Doe\n    email: jane@example.org\n",
       "{packages: [{name: foo, approved: true, note: explicit}, {name: aurview, approved: true, note: explicit}, "
       "{name: libview, approved: true, note: dependency}], maintainers: [{name: Jane Doe, email: "
       "jane@example.org}]}"},
      {"a CronJob beside a ConfigMap that embeds the allowlist",
       "---\nkind: ConfigMap\ndata:\n  allowlist.yaml: |\n    packages:\n" + Entry("foo", "explicit") +
           "---\nkind: CronJob\nspec:\n  containers:\n    - name: builder\n      image: kel\n",
       "{kind: ConfigMap, data: {allowlist.yaml: \"packages:\n" + Entry("foo", "explicit", "  ") +
           Entry("aurview", "explicit", "  ") + Entry("libview", "dependency", "  ") +
           "\"}} --- {kind: CronJob, spec: {containers: [{name: builder, image: kel}]}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    Allowlist(c.file);
    ExpectLintClean("the fixture");
    Outcome r = Kel({"mirror", "list"});
    EXPECT_EQ(r.out, "foo\n");
    r = Kel({"mirror", "check", "--offline"});
    EXPECT_EQ(r.out, "no problems in " + path_ + "\n");
    r = Kel({"mirror", "add", "aurview"});
    EXPECT_EQ(r.out, Added({"aurview", "libview"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Data(), c.after);
    ExpectLintClean("after add");
  }
}

TEST_F(AllowlistLists, EntriesInSeveralListsAreAllReadButAddNeedsToBeToldWhichList) {
  const std::string file =
      "packages:\n" + Entry("foo", "explicit", "  ") + "---\nextra:\n  packages:\n" + Entry("bar", "explicit", "    ");
  Allowlist(file);
  EXPECT_EQ(Kel({"mirror", "list"}).out, "bar\nfoo\n");
  Outcome r = Kel({"mirror", "add", "aurview"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: " + path_ + ": entries stand in more than one list: " + path_ + ":2 (packages), " + path_ +
                       ":8 (extra.packages); set allowlist_list (or KEL_ALLOWLIST_LIST) to the keys of the one to "
                       "add to; nothing changed\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Allowlist() == file);
  // remove reads every list.
  r = Kel({"mirror", "remove", "bar"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Data(), "{packages: [{name: foo, approved: true, note: explicit}]} --- {extra: {packages: }}");

  // The setting names the list, in the configuration file or the environment.
  Allowlist(file);
  WriteFile("home/.config/kel/config", "allowlist_list = extra.packages\n");
  r = Kel({"mirror", "add", "aurview"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Allowlist() == file + Entry("aurview", "explicit", "    ") + Entry("libview", "dependency", "    "));
  if (std::optional<std::string> py = PyYaml(path_,
                                             "[[e[\"name\"] for e in docs[0][\"packages\"]], "
                                             "[e[\"name\"] for e in docs[1][\"extra\"][\"packages\"]]]")) {
    EXPECT_EQ(*py, R"([["foo"], ["bar", "aurview", "libview"]])");
  }
  Allowlist(file);
  Env("KEL_ALLOWLIST_LIST", "packages");
  r = Kel({"mirror", "add", "aurview"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Allowlist() == "packages:\n" + Entry("foo", "explicit", "  ") + Entry("aurview", "explicit", "  ") +
                                 Entry("libview", "dependency", "  ") + "---\nextra:\n  packages:\n" +
                                 Entry("bar", "explicit", "    "));
  Env("KEL_ALLOWLIST_LIST", "nowhere");
  Allowlist(file);
  r = Kel({"mirror", "add", "aurview"});
  EXPECT_EQ(r.err, "kel: " + path_ + ": no list of entries at allowlist_list \"nowhere\"; nothing changed\n");
  EXPECT_EQ(r.status, 1);
}

// What CRLF checkouts and editors leave in a ConfigMap, read as YAML reads
// it; and a block under a YAML file's key that is no YAML, refused by every
// subcommand at its line of the file before the resolver is asked.
TEST_F(AllowlistLists, AConfigMapBlockIsReadOrRefusedNeverTakenForEmpty) {
  const std::string head = "kind: ConfigMap\ndata:\n  allowlist.yaml: |\n    packages:\n";
  struct Readable {
    std::string name;
    std::string file;
  };
  const Readable readable[] = {
      {"CRLF line ends",
       "kind: ConfigMap\r\ndata:\r\n  allowlist.yaml: |\r\n    packages:\r\n"
       "      - name: foo\r\n        approved: true\r\n        note: explicit\r\n"},
      {"a last line of spaces deeper than the block", head + Entry("foo", "explicit") + "          \n"},
  };
  for (const Readable& c : readable) {
    SCOPED_TRACE(c.name);
    Allowlist(c.file);
    EXPECT_EQ(Kel({"mirror", "list"}).out, "foo\n");
    Outcome r = Kel({"mirror", "add", "aurview"});
    EXPECT_EQ(r.out, Added({"aurview", "libview"}));
    EXPECT_EQ(r.status, 0) << r.err;
    r = Kel({"mirror", "remove", "foo"});
    EXPECT_EQ(r.status, 0) << r.err;
    const YamlDocs docs = LoadYaml(Allowlist());
    ASSERT_FALSE(docs.problem);
    const YamlDocs inner = LoadYaml(docs.docs[0].keys[1].second.keys[0].second.scalar);
    EXPECT_EQ(ShowYaml(inner),
              "{packages: [{name: aurview, approved: true, note: explicit}, "
              "{name: libview, approved: true, note: dependency}]}");
  }

  Renew();
  Allowlist(head + Entry("foo", "explicit") + "        note: [unclosed\n");
  const std::string why = path_ + ":9:1: not valid YAML: did not find expected ',' or ']'";
  for (const Words& args : {Words{"mirror", "list"}, Words{"mirror", "add", "aurview"},
                            Words{"mirror", "remove", "foo"}, Words{"mirror", "missing"}}) {
    Outcome r = Kel(args);
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, "kel: " + why + "\n") << args[1];
    EXPECT_EQ(r.status, 1) << args[1];
  }
  Outcome r = Kel({"mirror", "check"});
  EXPECT_EQ(r.out, why + "\n1 problem(s) in " + path_ + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), Words{});
}

// Only the boolean true approves: list, missing and add see the rest as
// not approved, and add makes it true by changing that one value.
TEST_F(AllowlistLists, ApprovedIsWhatYamlReadsAndAddApprovesInPlace) {
  const std::string file = "packages:\n  - name: foo\n    approved: false  # held back\n    note: explicit\n" +
                           Entry("libfoo", "dependency", "  ");
  Allowlist(file);
  EXPECT_EQ(Kel({"mirror", "list"}).out, "libfoo\n");
  Tool("pacman").On({"-Qmq"}, {.out = "foo\nlibfoo\n"});
  EXPECT_EQ(Kel({"mirror", "missing"}).out, "foo\n");
  Outcome r = Kel({"mirror", "check", "--offline"});
  EXPECT_EQ(r.out, path_ + ":3: foo: approved is false, not true\n1 problem(s) in " + path_ + "\n");
  r = Kel({"mirror", "show", "foo"});
  EXPECT_EQ(r.out, "1 package(s) would be added:\n  foo\n");
  r = Kel({"mirror", "add", "foo"});
  EXPECT_EQ(r.out, "approved 1 package(s) already listed but not approved; review with git diff and push\n  foo\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  std::string approved = file;
  approved.replace(approved.find("false"), 5, "true");
  EXPECT_TRUE(Allowlist() == approved) << Allowlist();
  EXPECT_EQ(Kel({"mirror", "list"}).out, "foo\nlibfoo\n");
  EXPECT_EQ(Kel({"mirror", "add", "foo"}).out, "foo and all AUR deps are already in the allowlist\n");
}

// An alias reads as what its anchor holds: a name through one is listed
// (add writes no duplicate), and a note through one keeps what it names
// explicit, so that remove leaves what it still needs.
TEST_F(AllowlistLists, AliasesAreFollowed) {
  const std::string file =
      "packages:\n  - name: &lib libfoo\n    approved: true\n    note: dependency\n"
      "  - name: bar\n    approved: true\n    note: &x explicit\n  - name: foo\n    approved: true\n    note: *x\n";
  Allowlist(file);
  EXPECT_EQ(Kel({"mirror", "list"}).out, "bar\nfoo\nlibfoo\n");
  Outcome r = Kel({"mirror", "remove", "foo"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "removed 1 package(s) from the allowlist; review with git diff and push\n  foo\n");
  EXPECT_EQ(Data(),
            "{packages: [{name: libfoo, approved: true, note: dependency}, "
            "{name: bar, approved: true, note: explicit}]}");

  // An anchor that a later entry's note uses cannot go with its entry.
  Allowlist(file);
  r = Kel({"mirror", "remove", "bar"});
  EXPECT_EQ(r.err, "kel: " + path_ + ": removing bar would take away the anchor of the alias \"x\"; nothing changed\n");
  EXPECT_TRUE(Allowlist() == file);

  Allowlist(
      "packages:\n  - name: &n aurview\n    approved: true\n    note: explicit\n  - name: *n\n"
      "    approved: true\n    note: explicit\n  - name: libview\n    approved: true\n    note: dependency\n");
  EXPECT_EQ(Kel({"mirror", "add", "aurview"}).out, "aurview and all AUR deps are already in the allowlist\n");
}

// Files whose readers disagree: kel refuses to edit them and check names
// why, at the line.
TEST_F(AllowlistLists, FilesThatReadersReadDifferentlyAreRefused) {
  struct Case {
    std::string name;
    std::string file;
    std::string refused;  // after "kel: PATH"
  };
  const Case cases[] = {
      {"a key twice, once quoted", "packages:\n  - name: foo\n    \"name\": bar\n    approved: true\n",
       ": the key \"name\" stands twice in one mapping, on line 3; nothing changed"},
      {"a tag on the second", "packages:\n  - name: foo\n    approved: true\n    !!str approved: false\n",
       ": the key \"approved\" stands twice in one mapping, on line 4; nothing changed"},
      {"U+2028 in a comment",
       "packages:  # kept\xE2\x80\xA8"
       "\n" +
           Entry("foo", "explicit", "  "),
       ":1: line separator inside a comment: readers disagree about this line; nothing changed"},
      {"U+0085 in a value",
       "packages:\n  - name: foo\n    approved: true\n    note: \"a\xC2\x85"
       "b\"\n",
       ":4: line separator inside a value: readers disagree about this line; nothing changed"},
      {"merge conflict markers", "packages:\n<<<<<<< HEAD\n" + Entry("foo", "explicit", "  ") + "=======\n>>>>>>> b\n",
       ":2: merge conflict marker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Allowlist(c.file);
    for (const Words& args : {Words{"mirror", "add", "aurview"}, Words{"mirror", "remove", "foo"}}) {
      Outcome r = Kel(args);
      EXPECT_EQ(r.err, "kel: " + path_ + c.refused + "\n") << args[1];
      EXPECT_EQ(r.status, 1) << args[1];
      EXPECT_TRUE(Allowlist() == c.file);
    }
    EXPECT_EQ(Kel({"mirror", "check", "--offline"}).status, 1);
  }
}

// Valid files that kel once refused for no cause take everyday edits.
TEST_F(AllowlistLists, EverydayEditsOfFilesOnceRefused) {
  struct Case {
    std::string name;
    std::string file;
    std::string after;  // the bytes after kel mirror add aurview
  };
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"a byte-order mark", bom + "packages:\n" + Entry("foo", "explicit", "  "),
       bom + "packages:\n" + Entry("foo", "explicit", "  ") + Entry("aurview", "explicit", "  ") +
           Entry("libview", "dependency", "  ")},
      {"a closing document end", "packages: null\n...\n",
       "packages:\n" + Entry("aurview", "explicit", "  ") + Entry("libview", "dependency", "  ") + "...\n"},
      {"a final document start", "kind: Allowlist\npackages:\n---\n",
       "kind: Allowlist\npackages:\n" + Entry("aurview", "explicit", "  ") + Entry("libview", "dependency", "  ") +
           "---\n"},
      {"a note kept with its final blank line",
       "packages:\n  - name: foo\n    approved: true\n    note: |+\n      explicit\n\n",
       "packages:\n  - name: foo\n    approved: true\n    note: |+\n      explicit\n\n" +
           Entry("aurview", "explicit", "  ") + Entry("libview", "dependency", "  ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Allowlist(c.file);
    Outcome r = Kel({"mirror", "add", "aurview"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Allowlist() == c.after) << Allowlist();
    r = Kel({"mirror", "remove", "aurview"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// A file that yamllint passes before kel's edit passes after it.
TEST_F(AllowlistLists, LintCleanFilesStayLintClean) {
  if (!Installed("yamllint")) GTEST_SKIP() << "yamllint is not installed";
  struct Case {
    std::string name;
    std::string file;
    Words args;
  };
  const std::string doc = "---\n# Packages that CI builds into [aur-mirror].\n";
  const Case cases[] = {
      {"the first entry of an empty list, two-space steps",
       doc + "kind: Allowlist\nspec:\n  packages: []\n",
       {"mirror", "add", "aurview"}},
      {"the first entry of a null list, four-space steps",
       doc + "spec:\n    replicas: 1\n    packages: ~\n",
       {"mirror", "add", "aurview"}},
      {"an empty file", "", {"mirror", "add", "aurview"}},
      {"after entries indented their own way",
       doc + "packages:\n    - name: foo\n      approved: true\n",
       {"mirror", "add", "aurview"}},
      {"removing an entry with its own trailing comment",
       doc + "packages:\n" + Entry("foo", "explicit", "  ") + "    # reviewed in March\n" +
           Entry("libfoo", "dependency", "  "),
       {"mirror", "remove", "foo"}},
      {"removing the last entry after a blank line",
       doc + "packages:\n" + Entry("libfoo", "dependency", "  ") + "\n" + Entry("foo", "explicit", "  ") +
           "    # the last\n",
       {"mirror", "remove", "foo"}},
      {"removing the last entry of a grouped list",
       doc + "groups:\n  - title: web\n    packages:\n" + Entry("foo", "explicit", "      ") +
           "  - title: libs\n    packages:\n" + Entry("libfoo", "dependency", "      "),
       {"mirror", "remove", "foo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    Tool("aur").On(Depends({"aurview"}), {.out = "aurview\nlibview\n"}).On(Depends({"foo"}), {.out = "foo\n"});
    Allowlist(c.file);
    ExpectLintClean("the fixture");
    Outcome r = Kel(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectLintClean("after " + c.args[1]);
    EXPECT_FALSE(LoadYaml(Allowlist()).problem);
  }
}

// Each resolver run fits the system's argument limit, however many
// explicit entries there are: with a small stack the limit is 128 KiB.
TEST_F(AllowlistLists, TheResolverGetsItsNamesInRunsThatFitTheArgumentLimit) {
  if (!Installed("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  std::string file = "packages:\n";
  const int kNames = 12000;
  for (int i = 0; i < kNames; ++i)
    file += "  - {name: package-number-" + std::to_string(i) + ", approved: true, note: explicit}\n";
  Allowlist(file);
  Script("aur",
         "echo \"$#\" >> \"$FAKE_TOOLS_DIR/runs\"\n"
         "while [ \"$1\" != -- ]; do shift; done; shift\n"
         "for name; do echo \"$name\"; done\n");
  wrapper_ = {"/usr/bin/prlimit", "--stack=262144"};
  Outcome r = Kel({"mirror", "check"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "no problems in " + path_ + "\n");
  EXPECT_EQ(r.status, 0);
  const std::string runs = ReadFile("runs");
  std::size_t total = 0, count = 0;
  for (std::string_view line : text::SplitViews(runs, '\n')) {
    if (line.empty()) continue;
    ++count;
    total += std::stoul(std::string(line)) - 3;  // less "depends -n --"
  }
  EXPECT_GT(count, 1u);
  EXPECT_EQ(total, static_cast<std::size_t>(kNames));
}

}  // namespace
}  // namespace kel::testing
