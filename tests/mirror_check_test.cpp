// kel mirror check: the allowlist checked as the edits read it, for a
// person and for the GitOps repository's CI: every problem as PATH:LINE:
// PROBLEM in the order of the file, a summary, and the status.
#include <unistd.h>

#include <filesystem>

#include "allowlist_entries.h"
#include "text/text.h"
#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

// Fixture for `kel mirror check`: every Kel run here reads the allowlist at path_, because SetUp
// points KEL_ALLOWLIST there, and Report builds the exact standard output that such a run is
// expected to print.
class MirrorCheck : public World {
 protected:
  // path_ is built from dir_ only after World::SetUp has run. Each test then writes the file
  // through Allowlist(), or leaves it absent on purpose.
  void SetUp() override {
    World::SetUp();
    path_ = dir_ + "/gitops/allowlist.yaml";
    Env("KEL_ALLOWLIST", path_);
  }

  // This relative name and path_ in SetUp must name the same file. If one changes without the
  // other, Kel reads a file that the test never wrote.
  void Allowlist(const std::string& bytes) { WriteFile("gitops/allowlist.yaml", bytes); }

  // The problem lines of the allowlist, each "LINE: PROBLEM", with the
  // summary that follows them.
  std::string Report(const Words& problems) const {
    // Each problem arrives as "LINE: PROBLEM" and gains the path prefix. For example, "3: merge
    // conflict marker" becomes "<path_>:3: merge conflict marker".
    std::string out;
    for (const std::string& problem : problems) out += path_ + ":" + problem + "\n";
    // An empty list yields only the summary line; otherwise the count follows the lines. Two
    // problems give two prefixed lines, then "2 problem(s) in <path_>".
    if (problems.empty()) return out + "no problems in " + path_ + "\n";
    return out + std::to_string(problems.size()) + " problem(s) in " + path_ + "\n";
  }

  // The absolute allowlist path, shared by SetUp, Report and the tests that spell out expected
  // error text.
  std::string path_;
};

// The text after "LINE: " for the name Foo, shared by several cases, so one change of wording is
// one edit here.
const std::string kBadName = "invalid package name \"Foo\" (allowed: lowercase letters, digits, and @._+-)";

// What the file alone shows, each kind on a small allowlist, with its line.
TEST_F(MirrorCheck, OfflineEveryProblemKindAtItsLine) {
  // name labels the case in SCOPED_TRACE, file is the exact bytes written, and problems are the
  // expected lines without the path, in file order.
  struct Case {
    std::string name;
    std::string file;
    Words problems;
  };
  const std::string head = "# approved for [aur-mirror]\npackages:\n";
  const std::string foo = Entry("foo", "explicit", "  ") + Entry("libfoo", "dependency", "  ");
  // Line numbers count from the file's first byte, including the head. In the embedded ConfigMap
  // case the four header lines push the bad entry to 8.
  const Case cases[] = {
      {"a clean file", head + kFooEntries, {}},
      {"an empty file", "", {}},
      {"not YAML: libyaml's problem, line and column",
       head + Entry("foo", "Bad", "  ") + "  - name: bar\n  approved: true\n",
       {"7:3: not valid YAML: did not find expected '-' indicator"}},
      {"a name that is no package name", head + Entry("Foo", "explicit", "  "), {"3: " + kBadName}},
      {"no approved key", head + "  - name: foo\n    note: explicit\n", {"3: foo: no \"approved: true\""}},
      {"no approved key beside entries, and other resources' named items",
       head + Entry("libfoo", "dependency", "  ") +
           "  - name: foo\n    note: explicit\n---\ncontainers:\n  - name: web\n",
       {"6: foo: no \"approved: true\""}},
      {"names that YAML reads as another type",
       head + "  - {name: 1.10, approved: true, note: explicit}\n  - {name: 0x1f, approved: true, note: explicit}\n"
              "  - {name: yes, approved: true, note: explicit}\n  - {name: null, approved: true, note: explicit}\n"
              "  - {name: 2026-01-02, approved: true, note: explicit}\n  - {name: \"2.0\", approved: true, note: "
              "explicit}\n",
       {"3: name 1.10 is read as a number; quote it", "4: name 0x1f is read as a number; quote it",
        "5: name yes is read as a boolean; quote it", "6: name null is read as null; quote it",
        "7: name 2026-01-02 is read as a date; quote it"}},
      {"aliases are read as what they name",
       head + "  - name: foo\n    approved: &yes true\n    note: &exp explicit\n  - name: bar\n    approved: *yes\n"
              "    note: *exp\n",
       {}},
      {"a key twice in another spelling",
       head + "  - name: foo\n    approved: true\n    note: explicit\n    'name': bar\n",
       {"6: the key \"name\" stands twice in one mapping"}},
      {"line separators that readers disagree about",
       head + "  # held back\xE2\x80\xA8  - name: hidden\n    approved: true\n    note: explicit\n" +
           Entry("foo", "explicit", "  "),
       {"3: line separator inside a comment: readers disagree about this line"}},
      {"a merge conflict",
       head + "<<<<<<< HEAD\n" + Entry("foo", "explicit", "  ") + "=======\n>>>>>>> theirs\n",
       {"3: merge conflict marker"}},
      {"approved, but not the boolean true",
       head + "  - name: foo\n    note: explicit\n    approved: yes\n" +
           "  - name: bar\n    note: explicit\n    approved: \"true\"\n" +
           "  - name: baz\n    note: explicit\n    approved:\n" + Entry("qux", "explicit", "  "),
       {"5: foo: approved is yes, not true", "8: bar: approved is \"true\", not true",
        "11: baz: approved is empty, not true"}},
      {"no note", head + "  - name: foo\n    approved: true\n", {"3: foo: no note (explicit or dependency)"}},
      {"a note that is neither",
       head + foo + "  - name: bar\n    approved: true\n    note: [explicit]\n" +
           "  - name: baz\n    approved: true\n    note: Explicit\n",
       {"11: bar: note is a list or mapping, not explicit or dependency",
        "14: baz: note is Explicit, not explicit or dependency"}},
      {"a name twice",
       head + Entry("foo", "explicit", "  ") + Entry("libfoo", "dependency", "  ") + Entry("foo", "dependency", "  "),
       {"9: foo: listed twice (first on line 3)"}},
      {"a key twice",
       head + "  - name: foo\n    approved: true\n    note: explicit\n    note: dependency\n",
       {"6: the key \"note\" stands twice in one mapping"}},
      {"problems in the order of the file",
       head + "  - {name: Foo, approved: true}\n" + Entry("foo", "weird", "  ") +
           "  - name: foo\n    approved: no\n    note: explicit\n",
       {"3: " + kBadName, "3: \"Foo\": no note (explicit or dependency)",
        "6: foo: note is weird, not explicit or dependency", "7: foo: listed twice (first on line 4)",
        "8: foo: approved is no, not true"}},
      // A ConfigMap's embedded allowlist: the lines are the file's.
      {"an embedded allowlist",
       "kind: ConfigMap\ndata:\n  allowlist.yaml: |\n    packages:\n" + Entry("foo", "explicit") +
           "      - name: Foo\n        approved: true\n        note: dependency\n",
       {"8: " + kBadName}},
  };
  // Each case restores a fresh world, tools and file, so no case depends on the one before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    // aur answers anything and docker exists. Were --offline to start a resolver anyway, the run
    // would succeed and show up in Calls() below rather than fail for lack of a tool.
    Tool("aur").Otherwise({.out = "foo\n"});
    Tool("docker");
    Allowlist(c.file);
    Outcome r = Kel({"mirror", "check", "--offline"});
    // Problems go to standard output, never to standard error. The status is 0 exactly when the
    // list is empty, and 1 otherwise.
    EXPECT_EQ(r.out, Report(c.problems));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.problems.empty() ? 0 : 1);
    EXPECT_EQ(Calls(), Words{}) << "--offline starts nothing";
  }
}

// The edits read the file so too: what check calls invalid, they refuse
// with the same words.
TEST_F(MirrorCheck, InvalidYamlIsWhatTheEditsRefuse) {
  // The quoted note never closes. The file has three lines ending in a line feed, so libyaml
  // reports the error at 4:1.
  Allowlist("packages:\n  - name: foo\n    note: \"explicit\n");
  Outcome check = Kel({"mirror", "check", "--offline"});
  Outcome list = Kel({"mirror", "list"});
  EXPECT_EQ(list.status, 1);
  // This is an ASSERT so that substr(5) below never runs on an unexpected string; 5 is the length
  // of "kel: ".
  ASSERT_TRUE(list.err.starts_with("kel: " + path_ + ":4:1: not valid YAML: "));
  // Check prints list's error line without its "kel: " prefix, then a summary counting that one
  // problem.
  EXPECT_EQ(check.out, list.err.substr(5) + "1 problem(s) in " + path_ + "\n");
  EXPECT_EQ(check.status, 1);
}

// What the resolver's closure of the explicit entries shows, in one run for
// all of them.
TEST_F(MirrorCheck, WithTheResolverEveryClosureProblemAtItsLine) {
  // resolve holds the explicit names in the order kel must pass them to the resolver, and answer
  // is the resolver's standard output.
  struct Case {
    std::string name;
    std::string file;
    Words resolve;
    std::string answer;
    Words problems;
  };
  const std::string head = "packages:\n";
  const Case cases[] = {
      {"a closure that the entries cover", head + kFooEntries, {"foo"}, "foo\nlibfoo\n", {}},
      {"a dependency that no entry approves, at the last entry",
       head + Entry("foo", "explicit") + Entry("bar", "explicit"),
       {"foo", "bar"},
       "bar\nfoo\nlibfoo\nlibbar\n",
       {"7: missing dependency libbar (needed by the explicit entries)",
        "7: missing dependency libfoo (needed by the explicit entries)"}},
      {"a dependency entry that no explicit entry needs",
       head + kFooEntries + Entry("libold", "dependency"),
       {"foo"},
       "foo\nlibfoo\n",
       {"8: orphan libold: no explicit entry needs it"}},
      {"an explicit name that the resolver left out",
       head + kFooEntries + Entry("gone", "explicit"),
       {"foo", "gone"},
       "foo\nlibfoo\n",
       {"8: gone: not returned by the resolver (not in the AUR?)"}},
      {"with the file's own problems, in the order of the file",
       head + Entry("libold", "dependency") + Entry("foo", "explicit") + Entry("Bad", "explicit") +
           Entry("gone", "explicit"),
       {"foo", "gone"},
       "foo\nlibfoo\n",
       {"2: orphan libold: no explicit entry needs it",
        "8: invalid package name \"Bad\" (allowed: lowercase letters, "
        "digits, and @._+-)",
        "11: gone: not returned by the resolver (not in the AUR?)",
        "13: missing dependency libfoo (needed by the explicit entries)"}},
      // Each explicit name once, in the order of the file.
      {"an explicit name twice",
       head + Entry("foo", "explicit") + Entry("foo", "explicit"),
       {"foo"},
       "foo\n",
       {"5: foo: listed twice (first on line 2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    // aur answers only the exact argument list built from c.resolve. Other names, another order or
    // a repeated name would get no answer.
    Tool("aur").On(Depends(c.resolve), {.out = c.answer});
    Allowlist(c.file);
    Outcome r = Kel({"mirror", "check"});
    EXPECT_EQ(r.out, Report(c.problems));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.problems.empty() ? 0 : 1);
    // One resolver run covers all the explicit names at once.
    EXPECT_EQ(Calls(), Words{"aur " + text::JoinWords(Depends(c.resolve), " ")});
  }
}

// Without an explicit entry there is nothing to resolve, and every
// dependency entry is an orphan.
TEST_F(MirrorCheck, NoExplicitEntryNeedsNoResolver) {
  // There are only dependency entries. libold is an orphan and Libx is a bad name, both reported
  // although nothing is resolved.
  Allowlist("packages:\n" + Entry("libold", "dependency") + Entry("Libx", "dependency"));
  Outcome r = Kel({"mirror", "check"});
  EXPECT_EQ(r.out, Report({"2: orphan libold: no explicit entry needs it",
                           "5: invalid package name \"Libx\" (allowed: lowercase letters, digits, and @._+-)"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  // Without explicit names no resolver starts, not even to fail.
  EXPECT_EQ(Calls(), Words{});
}

TEST_F(MirrorCheck, TheResolverRunsInTheBuilderImageWithoutAur) {
  // The image is a registry reference pinned by a digest, the form the builder image is given in.
  const std::string image = "registry.example/aur-builder@sha256:" + std::string(64, '0');
  Env("KEL_BUILDER_IMAGE", image);
  // With KEL_BUILDER_IMAGE set, the resolver runs inside docker as `aur depends -n -- foo`. No aur
  // tool is installed here, so success proves the docker route was taken. The "--" ends the option
  // list ahead of package names.
  Tool("docker").On({"run", "--rm", image, "aur", "depends", "-n", "--", "foo"}, {.out = "foo\nlibfoo\n"});
  Allowlist("packages:\n" + kFooEntries);
  Outcome r = Kel({"mirror", "check"});
  EXPECT_EQ(r.out, Report({}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), Words{"docker run --rm " + image + " aur depends -n -- foo"});

  // An image that is no image reference is refused before anything runs.
  Env("KEL_BUILDER_IMAGE", "--privileged");
  // "--privileged" would reach docker as an option. Instead it is refused with status 2 and
  // nothing printed.
  r = Kel({"mirror", "check"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);
  // The one call is the docker run from the first half, since nothing reset the calls between the
  // two runs.
  EXPECT_EQ(Calls().size(), 1u);
}

// The resolver's failure as the other subcommands report it; what the file
// alone shows still comes out, but no summary claims to be complete.
TEST_F(MirrorCheck, AResolverThatFailsEndsTheCheckWithOne) {
  Allowlist("packages:\n" + kFooEntries + Entry("Bad", "explicit"));
  // aur prints foo yet exits 3, so its answer must not be used.
  Tool("aur").On(Depends({"foo"}), {.out = "foo\n", .err = "aur: no network\n", .status = 3});
  Outcome r = Kel({"mirror", "check"});
  // The file's own problem still comes out, but no "N problem(s)" line follows, because the check
  // did not finish.
  EXPECT_EQ(r.out, path_ + ":8: invalid package name \"Bad\" (allowed: lowercase letters, digits, and @._+-)\n");
  EXPECT_EQ(r.err, "kel: aur closure resolution failed: exit status 3: aur: no network\n");
  EXPECT_EQ(r.status, 1);

  // A fresh world without a docker tool: the builder image route fails at exec. The file is clean,
  // so standard output stays empty.
  Renew();
  Env("KEL_BUILDER_IMAGE", "img");
  Allowlist("packages:\n" + kFooEntries);
  r = Kel({"mirror", "check"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: aur closure resolution failed: exec: \"docker\": executable file not found in $PATH\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(MirrorCheck, AFileThatCannotBeReadIsAFailureNotAProblem) {
  // No allowlist was written, so opening it fails. The second line tells where the path can be
  // set.
  Outcome r = Kel({"mirror", "check", "--offline"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: open " + path_ + ": no such file or directory\n" + "kel: set allowlist in " + home_ +
                       "/.config/kel/config or KEL_ALLOWLIST to use another file\n");
  EXPECT_EQ(r.status, 1);

  // A directory at path_ exists yet cannot be read as the allowlist.
  fs::create_directories(path_);
  r = Kel({"mirror", "check", "--offline"});
  EXPECT_EQ(r.err, "kel: " + path_ + ": not a regular file\n");
  EXPECT_EQ(r.status, 1);
}

// Every case here is refused with status 2 before anything runs. --offline belongs to check alone,
// and check takes no package names.
TEST_F(MirrorCheck, WordsItDoesNotTake) {
  Allowlist("packages:\n" + kFooEntries);
  struct Case {
    Words args;
    std::string err;
  };
  const Case cases[] = {
      {{"mirror", "check", "foo"}, "kel: mirror check takes no package names\n"},
      {{"mirror", "check", "--offline", "offline"}, "kel: mirror check takes no package names\n"},
      {{"mirror", "check", "--ofline"}, "kel: unknown option \"--ofline\" for mirror check (try kel --help)\n"},
      {{"mirror", "list", "--offline"}, "kel: unknown option \"--offline\" for mirror list (try kel --help)\n"},
      {{"mirror", "add", "bar", "--offline"}, "kel: unknown option \"--offline\" for mirror add (try kel --help)\n"},
      {{"install", "bar", "--offline"}, "kel: unknown option \"--offline\" for install (try kel --help)\n"},
  };
  for (const Case& c : cases) {
    Outcome r = Kel(c.args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
  }
  // No Renew runs between cases, so this checks every refused run at once.
  EXPECT_EQ(Calls(), Words{});
}

// CI runs it with no terminal (every test here has none) and no root.
TEST_F(MirrorCheck, AnUnprivilegedUserChecksAReadOnlyCheckout) {
  // Root runs kel as the user nobody.
  if (::geteuid() == 0) {
    // Root instead runs kel as uid 65534. The test is skipped when RunAs gives a reason it cannot.
    if (std::string why = RunAs(65534); !why.empty()) GTEST_SKIP() << why;
  }
  Allowlist("packages:\n" + kFooEntries + Entry("libold", "dependency"));
  // The world's directories are opened to everyone, so the other user can reach the file at all.
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(home_, fs::perms::all);
  // The gitops directory is writable by its owner alone and the file is read-only to all, so a
  // check that tried to write there would fail.
  fs::permissions(dir_ + "/gitops", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Tool("aur").On(Depends({"foo"}), {.out = "foo\nlibfoo\n"});
  Outcome r = Kel({"mirror", "check"});
  EXPECT_EQ(r.out, Report({"8: orphan libold: no explicit entry needs it"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace kel::testing
