#include <gtest/gtest.h>

#include <map>

#include "error/error.h"
#include "mirror/mirror.h"
#include "validate/validate.h"

#include "allowlist_entries.h"
#include "temp_dir.h"

namespace kel::mirror {
namespace {

const Names kAur = {"aur", "depends", "-n"};

// Answers Capture from a table keyed by the whole command line and records
// every call; the mirror code must never use the other two operations.
class FakeRunner : public run::Runner {
 public:
  FakeRunner& On(const Names& command, std::string out, error::Err err = std::nullopt) {
    answers_[command] = {std::move(out), std::move(err)};
    return *this;
  }
  run::Captured Capture(const std::string& program, const run::Args& args) override {
    Names command{program};
    command.insert(command.end(), args.begin(), args.end());
    calls.push_back(command);
    run::Captured captured;
    auto it = answers_.find(command);
    if (it == answers_.end()) return captured;
    captured.out = it->second.value;
    captured.failure = it->second.err;
    return captured;
  }
  run::Ran Run(const std::string&, const run::Args&) override {
    ADD_FAILURE() << "Run called";
    return {};
  }
  run::Ran RunBar(const std::string&, const std::string&, const run::Args&) override {
    ADD_FAILURE() << "RunBar called";
    return {};
  }

  std::vector<Names> calls;

 private:
  std::map<Names, error::Outcome<std::string>> answers_;
};

TEST(Closure, CommandLineIsThePrefixThenTheNamesAfterASeparator) {
  FakeRunner runner;
  EXPECT_EQ(Closure(runner, kAur, {"-rf", "b", "a"}).err, std::nullopt);
  const Names docker = {"docker", "run", "--rm", "img@sha256:1", "aur", "depends", "-n"};
  EXPECT_EQ(Closure(runner, docker, {"a"}).err, std::nullopt);
  EXPECT_EQ(runner.calls,
            (std::vector<Names>{{"aur", "depends", "-n", "--", "-rf", "b", "a"},
                                {"docker", "run", "--rm", "img@sha256:1", "aur", "depends", "-n", "--", "a"}}));
}

TEST(Closure, EmptyPrefixRunsNothing) {
  FakeRunner runner;
  error::Outcome<Names> closure = Closure(runner, {}, {"a"});
  ASSERT_TRUE(closure.err.has_value());
  EXPECT_EQ(closure.err->message, "mirror: resolver must have at least one element");
  EXPECT_TRUE(runner.calls.empty());
}

TEST(Closure, ReadsEveryFieldOfTheOutput) {
  struct Case {
    std::string out;
    Names closure;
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
    error::Outcome<Names> closure = Closure(runner, kAur, {"x"});
    EXPECT_EQ(closure.err, std::nullopt) << ::testing::PrintToString(c.out);
    EXPECT_EQ(closure.value, c.closure) << ::testing::PrintToString(c.out);
  }
}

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
    error::Outcome<Names> closure = Closure(runner, kAur, {"x"});
    ASSERT_TRUE(closure.err.has_value());
    EXPECT_EQ(closure.err->message, c.message);
    EXPECT_EQ(closure.value, Names{});
  }
}

// Closure takes a field of these bytes without asking PkgName.
TEST(Closure, EveryFieldOfTheAllowedBytesIsAPackageName) {
  const std::string allowed = "abcdefghijklmnopqrstuvwxyz0123456789@._+-";
  for (char c : allowed) EXPECT_EQ(validate::PkgName(std::string(1, c)), std::nullopt) << c;
  EXPECT_EQ(validate::PkgName(allowed), std::nullopt);
}

TEST(Closure, RunnerErrorIsReturnedUnchanged) {
  FakeRunner runner;
  runner.On({"aur", "depends", "-n", "--", "x"}, "a\nb\n", error::Error{"exit status 3"});
  error::Outcome<Names> closure = Closure(runner, kAur, {"x"});
  ASSERT_TRUE(closure.err.has_value());
  EXPECT_EQ(closure.err->message, "exit status 3");
  EXPECT_EQ(closure.value, Names{});
}

TEST(Missing, KeepsClosureOrder) {
  EXPECT_EQ(Missing({"a", "b", "c", "d"}, {"d", "b", "x"}), (Names{"a", "c"}));
  EXPECT_EQ(Missing({"a"}, {}), (Names{"a"}));
  EXPECT_EQ(Missing({}, {"a"}), Names{});
}

class Removal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Create("orphans"));
    path_ = tmp_.path() + "/allowlist.yaml";
  }

  // Writes an allowlist with these (name, note) entries.
  void allow(const std::vector<std::pair<std::string, std::string>>& entries) {
    tmp_.Write("allowlist.yaml", "packages:\n" + testing::Entries(entries));
  }
  static Names resolve(Names names) {
    Names command = kAur;
    command.push_back("--");
    command.insert(command.end(), names.begin(), names.end());
    return command;
  }

  testing::ScopedTempDir tmp_;
  std::string path_;
  FakeRunner runner_;
};

TEST_F(Removal, DependencyOfAnotherExplicitEntryStays) {
  allow({{"foo", "explicit"}, {"libfoo", "dependency"}, {"bar", "explicit"}, {"libbar", "dependency"}});
  runner_.On(resolve({"foo", "libfoo"}), "foo\nlibfoo\n").On(resolve({"bar"}), "bar\nlibbar\nlibfoo\n");
  error::Outcome<Orphans> orphans = Orphaned(runner_, kAur, path_, {"foo", "libfoo"});
  ASSERT_EQ(orphans.err, std::nullopt);
  EXPECT_EQ(orphans.value.Removable, (Names{"foo"}));
  EXPECT_EQ(orphans.value.Kept, (Names{"libfoo"}));
  EXPECT_EQ(runner_.calls, (std::vector<Names>{resolve({"foo", "libfoo"}), resolve({"bar"})}));
}

TEST_F(Removal, WithNoOtherExplicitEntryTheResolverRunsOnce) {
  allow({{"foo", "explicit"}, {"libfoo", "dependency"}, {"libbar", "dependency"}});
  runner_.On(resolve({"foo"}), "foo\nlibfoo\nunlisted\n");
  error::Outcome<Orphans> orphans = Orphaned(runner_, kAur, path_, {"foo"});
  ASSERT_EQ(orphans.err, std::nullopt);
  // Approved names of the closure go; a name the allowlist lacks is not listed.
  EXPECT_EQ(orphans.value.Removable, (Names{"foo", "libfoo"}));
  EXPECT_EQ(orphans.value.Kept, Names{});
  EXPECT_EQ(runner_.calls, (std::vector<Names>{resolve({"foo"})}));
}

TEST_F(Removal, ExplicitTargetNeededElsewhereStaysWithItsDependencies) {
  allow({{"app", "explicit"}, {"lib", "explicit"}, {"libdep", "dependency"}, {"extra", "dependency"}});
  runner_.On(resolve({"lib", "lib", "nothere"}), "lib\nlibdep\nextra\n").On(resolve({"app"}), "app\nlib\nlibdep\n");
  error::Outcome<Orphans> orphans = Orphaned(runner_, kAur, path_, {"lib", "lib", "nothere"});
  ASSERT_EQ(orphans.err, std::nullopt);
  EXPECT_EQ(orphans.value.Removable, (Names{"extra"}));
  EXPECT_EQ(orphans.value.Kept, (Names{"lib", "lib"}));
}

TEST_F(Removal, ErrorsComeInTheOrderOfTheSteps) {
  // Missing allowlist: the first resolver run has already happened.
  runner_.On(resolve({"foo"}), "foo\n");
  error::Outcome<Orphans> orphans = Orphaned(runner_, kAur, path_, {"foo"});
  ASSERT_TRUE(orphans.err.has_value());
  EXPECT_EQ(orphans.err->message, "open " + path_ + ": no such file or directory");
  EXPECT_EQ(runner_.calls, (std::vector<Names>{resolve({"foo"})}));

  // A failing first run wins over the missing file.
  FakeRunner failing;
  failing.On(resolve({"foo"}), "", error::Error{"exit status 1"});
  orphans = Orphaned(failing, kAur, path_, {"foo"});
  ASSERT_TRUE(orphans.err.has_value());
  EXPECT_EQ(orphans.err->message, "exit status 1");

  // A failing second run is returned too.
  allow({{"foo", "explicit"}, {"bar", "explicit"}});
  FakeRunner second;
  second.On(resolve({"foo"}), "foo\n").On(resolve({"bar"}), "Bar\n");
  orphans = Orphaned(second, kAur, path_, {"foo"});
  ASSERT_TRUE(orphans.err.has_value());
  EXPECT_EQ(orphans.err->message,
            "resolver returned invalid package name \"Bar\" (allowed: lowercase letters, digits, and @._+-)");
}

}  // namespace
}  // namespace kel::mirror
