/*
 * Tests for running the resolver (Closure), reading its output, the list helpers Unreturned and
 * Missing, and Orphaned's choice of what a removal may take along. Closure and Orphaned run
 * against a FakeRunner that answers from a table keyed by the whole command line and records each
 * call, so a test checks both the result and exactly which resolver runs happened. The Removal
 * fixture writes an allowlist into a fresh temporary directory. Orphaned resolves the targets
 * first, then the remaining explicit entries, and the tests script both answers.
 */
#include <gtest/gtest.h>

#include <map>

#include "error/error.h"
#include "mirror/mirror.h"
#include "validate/validate.h"

#include "allowlist_entries.h"
#include "temp_dir.h"

namespace kel::mirror {
namespace {

// Program first, then its arguments; Closure adds "--" and the names after these.
const Words kAur = {"aur", "depends", "-n"};

// Answers Capture from a table keyed by the whole command line and records
// every call; the mirror code must never use the other two operations.
class FakeRunner : public run::Runner {
 public:
  // A second call with the same command line overwrites the first answer. Returning *this lets
  // answers chain.
  FakeRunner& On(const Words& command, const std::string& out, error::Err err = std::nullopt, std::string errors = "") {
    run::Captured& answer = answers_[command];
    answer.out = out;
    answer.failure = std::move(err);
    answer.errors = std::move(errors);
    return *this;
  }
  // The call is recorded before the lookup, so unanswered command lines show up in calls too.
  // Those get a default Captured: empty output and no failure, which Closure reads as success with
  // no names.
  run::Captured Capture(const std::string& program, const Words& args) override {
    Words command{program};
    command.insert(command.end(), args.begin(), args.end());
    calls.push_back(command);
    auto it = answers_.find(command);
    if (it == answers_.end()) return {};
    return it->second;
  }
  run::Ran Run(const std::string&, const Words&) override {
    ADD_FAILURE() << "Run called";
    return {};
  }
  run::Ran RunBar(const std::string&, const std::string&, const Words&) override {
    ADD_FAILURE() << "RunBar called";
    return {};
  }

  std::vector<Words> calls;

 private:
  // std::map orders vectors of strings lexicographically, so whole command lines serve as keys.
  std::map<Words, run::Captured> answers_;
};

// No answers are set, so both runs succeed empty. "-rf" comes after "--", so a resolver does not
// take it for an option. The names keep the caller's order: b before a.
TEST(Closure, CommandLineIsThePrefixThenTheNamesAfterASeparator) {
  FakeRunner runner;
  EXPECT_EQ(Closure(runner, kAur, {"-rf", "b", "a"}).err, std::nullopt);
  const Words docker = {"docker", "run", "--rm", "img@sha256:1", "aur", "depends", "-n"};
  EXPECT_EQ(Closure(runner, docker, {"a"}).err, std::nullopt);
  EXPECT_EQ(runner.calls,
            (std::vector<Words>{{"aur", "depends", "-n", "--", "-rf", "b", "a"},
                                {"docker", "run", "--rm", "img@sha256:1", "aur", "depends", "-n", "--", "a"}}));
}

TEST(Closure, EmptyPrefixRunsNothing) {
  FakeRunner runner;
  Resolved closure = Closure(runner, {}, {"a"});
  ASSERT_TRUE(closure.err.has_value());
  EXPECT_EQ(closure.err->message, "mirror: resolver must have at least one element");
  EXPECT_TRUE(runner.calls.empty());
}

// Line feeds and tabs split fields, trimming drops "\r" and padding, blank fields vanish, and
// repeats fold. Sorting goes by byte, so "-dash" comes before "@", and "@" before "gtk+".
TEST(Closure, ReadsEveryFieldOfTheOutput) {
  struct Case {
    std::string out;
    Words closure;
  };
  const Case cases[] = {
      {"", {}},
      {" \n\n\t\n\r\n", {}},
      {"b\r\na\r\n", {"a", "b"}},
      {"  padded  \n", {"padded"}},
      {"a\tb\n\tc\t\td", {"a", "b", "c", "d"}},
      {"b\na\nb\na\tb\n", {"a", "b"}},
      {"gtk+\n@\n-dash\n", {"-dash", "@", "gtk+"}},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    runner.On({"aur", "depends", "-n", "--", "x"}, c.out);
    Resolved closure = Closure(runner, kAur, {"x"});
    EXPECT_EQ(closure.err, std::nullopt) << ::testing::PrintToString(c.out);
    EXPECT_EQ(closure.names, c.closure) << ::testing::PrintToString(c.out);
  }
}

// A line of two names or more is a table's row: the package, then one it
// needs; the rest of the row is not looked at.
TEST(Closure, ALineOfSeveralNamesSaysWhatThePackageNeeds) {
  struct Case {
    std::string out;
    std::vector<Need> needs;
  };
  // In the second case only line feeds end a row. "b\tc" gives (b, c); "a\tb\tx\ta\tb" gives (a,
  // b), and its other fields count only as names. Sorting then puts (a, b) first.
  const Case cases[] = {
      {"a\nb\n", {}},
      {"b\tc\na\tb\tx\ta\tb\n", {{"a", "b"}, {"b", "c"}}},
      {"  a \t b \r\n\ta\n", {{"a", "b"}}},
      // A package beside itself needs nothing.
      {"a\ta\n", {}},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    runner.On({"aur", "depends", "-n", "--", "x"}, c.out);
    Resolved closure = Closure(runner, kAur, {"x"});
    EXPECT_EQ(closure.err, std::nullopt) << ::testing::PrintToString(c.out);
    EXPECT_EQ(closure.needs, c.needs) << ::testing::PrintToString(c.out);
  }
}

// One bad field fails the whole read, and Closure clears the names it had gathered.
TEST(Closure, RejectsAFieldThatIsNoPackageName) {
  struct Case {
    std::string out;
    std::string message;
  };
  const Case cases[] = {
      {"a\nLibfoo\nBad\n",
       "resolver returned invalid package name \"Libfoo\" (allowed: lowercase letters, digits, and @._+-)"},
      {"a b\n", "resolver returned invalid package name \"a b\" (allowed: lowercase letters, digits, and @._+-)"},
      {"a\vb\n", "resolver returned invalid package name \"a\\vb\" (allowed: lowercase letters, digits, and @._+-)"},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    runner.On({"aur", "depends", "-n", "--", "x"}, c.out);
    Resolved closure = Closure(runner, kAur, {"x"});
    ASSERT_TRUE(closure.err.has_value());
    EXPECT_EQ(closure.err->message, c.message);
    EXPECT_EQ(closure.names, Words{});
  }
}

// Closure takes a field of these bytes without asking PkgName.
TEST(Closure, EveryFieldOfTheAllowedBytesIsAPackageName) {
  // FieldsOf consults PkgName only for a field IsPkgName refuses, and takes the field when PkgName
  // finds no fault; these bytes must pass PkgName alone and together.
  const std::string allowed = "abcdefghijklmnopqrstuvwxyz0123456789@._+-";
  for (char c : allowed) EXPECT_EQ(validate::PkgName(std::string(1, c)), std::nullopt) << c;
  EXPECT_EQ(validate::PkgName(allowed), std::nullopt);
}

// On failure the output "a\nb\n" is dropped. Blank trailing lines are skipped to reach the last
// line with text. An empty error stream leaves the runner's message as it is.
TEST(Closure, RunnerErrorEndsWithTheResolversLastWords) {
  struct Case {
    std::string errors;
    std::string message;
  };
  const Case cases[] = {
      {"", "exit status 3"},
      {"warning: slow mirror\npackage not found in the AUR: x\n\n", "exit status 3: package not found in the AUR: x"},
      {"  spaced out  \r\n", "exit status 3: spaced out"},
      // The resolver's words reach a terminal only escaped.
      {"\x1b[2Jbad\n", "exit status 3: \\x1b[2Jbad"},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    runner.On({"aur", "depends", "-n", "--", "x"}, "a\nb\n", error::Error{"exit status 3"}, c.errors);
    Resolved closure = Closure(runner, kAur, {"x"});
    ASSERT_TRUE(closure.err.has_value());
    EXPECT_EQ(closure.err->message, c.message) << ::testing::PrintToString(c.errors);
    EXPECT_EQ(closure.names, Words{});
  }
  // On success the error stream is not looked at.
  FakeRunner runner;
  runner.On({"aur", "depends", "-n", "--", "x"}, "x\n", std::nullopt, "note: cached\n");
  EXPECT_EQ(Closure(runner, kAur, {"x"}).err, std::nullopt);
}

// After 100000 lines, fields reaches 1024 entries, folds to 3, and fold_at stays max(1024, 6) =
// 1024. So the vector never passes 1024 entries, and the (a, c) pairs fold the same way.
TEST(Closure, ManyRepeatsFoldIntoOneName) {
  std::string out;
  for (int i = 0; i < 100000; ++i) out += i % 2 ? "b\n" : "a\tc\n";
  FakeRunner runner;
  runner.On({"aur", "depends", "-n", "--", "x"}, out);
  EXPECT_EQ(Closure(runner, kAur, {"x"}).names, (Words{"a", "b", "c"}));
}

// A name requested twice is reported once, in the order it is first requested.
TEST(Unreturned, TheRequestedNamesTheClosureLacksOnceEach) {
  EXPECT_EQ(Unreturned({"a", "c"}, {"c", "typo", "a", "typo", "zz"}), (Words{"typo", "zz"}));
  EXPECT_EQ(Unreturned({"a"}, {"a", "a"}), Words{});
}

TEST(Missing, KeepsClosureOrder) {
  EXPECT_EQ(Missing({"a", "b", "c", "d"}, {"d", "b", "x"}), (Words{"a", "c"}));
  EXPECT_EQ(Missing({"a"}, {}), (Words{"a"}));
  EXPECT_EQ(Missing({}, {"a"}), Words{});
}

class Removal : public ::testing::Test {
 protected:
  // ASSERT in SetUp ends the test before it runs when no temporary directory can be made.
  void SetUp() override {
    ASSERT_TRUE(tmp_.Create("orphans"));
    path_ = tmp_.Path() + "/allowlist.yaml";
  }

  // Writes an allowlist with these (name, note) entries.
  void Allow(const std::vector<std::pair<std::string, std::string>>& entries) {
    tmp_.Write("allowlist.yaml", "packages:\n" + testing::Entries(entries));
  }
  // The command line Closure builds for one batch of these names.
  static Words Resolve(Words names) {
    Words command = kAur;
    command.push_back("--");
    command.insert(command.end(), names.begin(), names.end());
    return command;
  }

  testing::ScopedTempDir tmp_;
  std::string path_;
  FakeRunner runner_;
};

// Traced: the targets' closure is foo and libfoo. The others are the explicit names less the
// targets: just bar. bar's closure includes libfoo, so only foo is removable and libfoo is kept.
// With exactly one other entry, every kept name is credited to it.
TEST_F(Removal, DependencyOfAnotherExplicitEntryStays) {
  Allow({{"foo", "explicit"}, {"libfoo", "dependency"}, {"bar", "explicit"}, {"libbar", "dependency"}});
  runner_.On(Resolve({"foo", "libfoo"}), "foo\nlibfoo\n").On(Resolve({"bar"}), "bar\nlibbar\nlibfoo\n");
  Allowlist allowlist(path_);
  Orphans orphans = Orphaned(runner_, kAur, allowlist, {"foo", "libfoo"});
  ASSERT_EQ(orphans.err, std::nullopt);
  EXPECT_EQ(orphans.removable, (Words{"foo"}));
  EXPECT_EQ(orphans.kept, (Words{"libfoo"}));
  // bar's closure was the second run's whole answer.
  EXPECT_EQ(orphans.kept_by, (std::vector<Words>{{"bar"}}));
  EXPECT_EQ(runner_.calls, (std::vector<Words>{Resolve({"foo", "libfoo"}), Resolve({"bar"})}));
}

// With no explicit entry left besides the target, the second Closure is skipped entirely.
TEST_F(Removal, WithNoOtherExplicitEntryTheResolverRunsOnce) {
  Allow({{"foo", "explicit"}, {"libfoo", "dependency"}, {"libbar", "dependency"}});
  runner_.On(Resolve({"foo"}), "foo\nlibfoo\nunlisted\n");
  Allowlist allowlist(path_);
  Orphans orphans = Orphaned(runner_, kAur, allowlist, {"foo"});
  ASSERT_EQ(orphans.err, std::nullopt);
  // Approved names of the closure go; a name the allowlist lacks is not listed.
  EXPECT_EQ(orphans.removable, (Words{"foo", "libfoo"}));
  EXPECT_EQ(orphans.kept, Words{});
  EXPECT_EQ(runner_.calls, (std::vector<Words>{Resolve({"foo"})}));
}

// The target list repeats lib and names nothere, which is not approved. nothere is unreturned but
// never approved, so it is not listed. kept follows the targets, so lib appears twice. extra alone
// is outside app's closure.
TEST_F(Removal, ExplicitTargetNeededElsewhereStaysWithItsDependencies) {
  Allow({{"app", "explicit"}, {"lib", "explicit"}, {"libdep", "dependency"}, {"extra", "dependency"}});
  runner_.On(Resolve({"lib", "lib", "nothere"}), "lib\nlibdep\nextra\n").On(Resolve({"app"}), "app\nlib\nlibdep\n");
  Allowlist allowlist(path_);
  Orphans orphans = Orphaned(runner_, kAur, allowlist, {"lib", "lib", "nothere"});
  ASSERT_EQ(orphans.err, std::nullopt);
  EXPECT_EQ(orphans.removable, (Words{"extra"}));
  EXPECT_EQ(orphans.kept, (Words{"lib", "lib"}));
}

// Pairs map each dependency to its needers. The walk goes back from lib, keeping only explicit
// entries. Case one: lib has needers mid and c, and mid has needer a, giving {a, c}. Case two: the
// seen set stops the a–mid cycle. Case three has no pairs, so lib gets no needers.
TEST_F(Removal, TheResolversPairsTellWhichEntriesStillNeedAKeptName) {
  Allow({{"a", "explicit"}, {"b", "explicit"}, {"c", "explicit"}, {"lib", "dependency"}, {"mid", "dependency"}});
  struct Case {
    std::string answer;  // for a, b and c
    std::vector<Words> kept_by;
  };
  const Case cases[] = {
      {"a\tmid\nmid\tlib\nc\tlib\nb\n", {{"a", "c"}}},
      // A cycle ends the walk.
      {"a\tmid\nmid\ta\nmid\tlib\nb\nc\n", {{"a"}}},
      {"a\nb\nc\nlib\nmid\n", {{}}},
  };
  for (const Case& c : cases) {
    FakeRunner runner;
    runner.On(Resolve({"lib"}), "lib\n").On(Resolve({"a", "b", "c"}), c.answer);
    Allowlist allowlist(path_);
    Orphans orphans = Orphaned(runner, kAur, allowlist, {"lib"});
    ASSERT_EQ(orphans.err, std::nullopt);
    EXPECT_EQ(orphans.kept, (Words{"lib"}));
    EXPECT_EQ(orphans.kept_by, c.kept_by) << c.answer;
  }
}

// The missing file is found by NamesInFileOrder, after the first run. A failing first run returns
// before the allowlist is read. In the third part the second run's output "Bar" fails the read.
TEST_F(Removal, ErrorsComeInTheOrderOfTheSteps) {
  // Missing allowlist: the first resolver run has already happened.
  runner_.On(Resolve({"foo"}), "foo\n");
  Allowlist allowlist(path_);
  Orphans orphans = Orphaned(runner_, kAur, allowlist, {"foo"});
  ASSERT_TRUE(orphans.err.has_value());
  EXPECT_EQ(orphans.err->message, "open " + path_ + ": no such file or directory");
  EXPECT_EQ(runner_.calls, (std::vector<Words>{Resolve({"foo"})}));

  // A failing first run wins over the missing file.
  FakeRunner failing;
  failing.On(Resolve({"foo"}), "", error::Error{"exit status 1"});
  Allowlist again(path_);
  orphans = Orphaned(failing, kAur, again, {"foo"});
  ASSERT_TRUE(orphans.err.has_value());
  EXPECT_EQ(orphans.err->message, "exit status 1");

  // A failing second run is returned too.
  Allow({{"foo", "explicit"}, {"bar", "explicit"}});
  FakeRunner second;
  second.On(Resolve({"foo"}), "foo\n").On(Resolve({"bar"}), "Bar\n");
  Allowlist third(path_);
  orphans = Orphaned(second, kAur, third, {"foo"});
  ASSERT_TRUE(orphans.err.has_value());
  EXPECT_EQ(orphans.err->message,
            "resolver returned invalid package name \"Bar\" (allowed: lowercase letters, digits, and @._+-)");
}

// The targets' closure holds only lib, so all three targets are unreturned. gone is approved and
// not in app's closure, so it is both unresolved and removable. needed lies in app's closure and
// stays. absent was never approved. lib stays because app's closure keeps it.
TEST_F(Removal, ATargetTheResolverNoLongerReturnsGoesWithoutItsDependencies) {
  Allow({{"gone", "explicit"},
         {"libgone", "dependency"},
         {"app", "explicit"},
         {"needed", "explicit"},
         {"lib", "dependency"}});
  runner_.On(Resolve({"gone", "needed", "absent"}), "lib\n").On(Resolve({"app"}), "app\nneeded\nlib\n");
  Allowlist allowlist(path_);
  Orphans orphans = Orphaned(runner_, kAur, allowlist, {"gone", "needed", "absent"});
  ASSERT_EQ(orphans.err, std::nullopt);
  // lib and needed stay for app; absent was never approved.
  EXPECT_EQ(orphans.removable, (Words{"gone"}));
  EXPECT_EQ(orphans.unresolved, (Words{"gone"}));
  EXPECT_EQ(orphans.kept, (Words{"needed"}));
}

}  // namespace
}  // namespace kel::mirror
