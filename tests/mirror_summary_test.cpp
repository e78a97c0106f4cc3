// The summaries of kel mirror add and remove name what they wrote, a keep:
// line names the entry that still needs a package when the resolver tells,
// and a name that the allowlist does not hold is not taken for success.
#include "allowlist_entries.h"
#include "world.h"

namespace kel::testing {
namespace {

class MirrorSummary : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Env("KEL_ALLOWLIST", WriteFile("gitops/allowlist.yaml", "packages:\n" + kFooEntries));
  }
  std::string List() const { return ReadFile("gitops/allowlist.yaml"); }
};

TEST_F(MirrorSummary, ANameNotInTheAllowlistFailsAndTheOthersAreRemoved) {
  Tool("aur").On(Depends({"foo"}), {.out = "foo\nlibfoo\n"});
  Outcome r = Kel({"mirror", "remove", "fooo", "foo", "fooo", "bar"});
  EXPECT_EQ(r.out, "removed 2 package(s) from the allowlist; review with git diff and push\n  foo\n  libfoo\n");
  EXPECT_EQ(r.err, "kel: fooo is not in the allowlist\nkel: bar is not in the allowlist\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(List(), "packages:\n");
  // The typos never reach the resolver, which would fail on them.
  EXPECT_EQ(Calls(), Words{"aur depends -n -- foo"});
}

// The names in the order the file holds them, as git diff shows them.
TEST_F(MirrorSummary, RemovedNamesInTheOrderOfTheFile) {
  WriteFile("gitops/allowlist.yaml",
            "packages:\n" +
                Entries({{"zed", "explicit"}, {"libzed", "dependency"}, {"abc", "dependency"}, {"foo", "explicit"}}));
  Tool("aur").On(Depends({"zed", "foo"}), {.out = "abc\nfoo\nlibzed\nzed\n"});
  Outcome r = Kel({"mirror", "remove", "zed", "foo"});
  EXPECT_EQ(r.out,
            "removed 4 package(s) from the allowlist; review with git diff and push\n  zed\n  libzed\n  abc\n  foo\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(MirrorSummary, KeepNamesTheEntryThatStillNeedsThePackageWhenTheResolverTells) {
  const std::string file = "packages:\n" + Entries({{"app1", "explicit"},
                                                    {"app2", "explicit"},
                                                    {"app3", "explicit"},
                                                    {"libmid", "dependency"},
                                                    {"libfoo", "dependency"},
                                                    {"libtwo", "dependency"}});
  struct Case {
    std::string name;
    std::string answer;  // for the explicit entries that stay
    std::string out;
  };
  const Case cases[] = {
      // A table of a package and what it needs, through libmid.
      {"pairs", "app1\tlibmid\nlibmid\tlibfoo\napp2\tlibtwo\napp3\tapp3\n",
       "keep: libfoo -- still required by app1\nkeep: libtwo -- still required by app2\nnothing removable\n"},
      {"pairs that two entries share", "app3\tlibfoo\napp1\tlibmid\nlibmid\tlibfoo\napp2\tlibtwo\n",
       "keep: libfoo -- still required by app1, app3\nkeep: libtwo -- still required by app2\nnothing removable\n"},
      // Names alone do not say which of several entries needs which.
      {"names alone", "app1\napp2\napp3\nlibfoo\nlibmid\nlibtwo\n",
       "keep: libfoo -- still required by another approved package\n"
       "keep: libtwo -- still required by another approved package\nnothing removable\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    WriteFile("gitops/allowlist.yaml", file);
    Tool("aur")
        .On(Depends({"libfoo", "libtwo"}), {.out = "libfoo\nlibtwo\n"})
        .On(Depends({"app1", "app2", "app3"}), {.out = c.answer});
    Outcome r = Kel({"mirror", "remove", "libfoo", "libtwo"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(List(), file);
  }
}

TEST_F(MirrorSummary, AddedNamesInTheOrderWritten) {
  Tool("aur").On(Depends({"zed"}), {.out = "zed\nlibzed\nabc\nfoo\n"});
  Outcome r = Kel({"mirror", "add", "zed"});
  EXPECT_EQ(r.out, "added 3 package(s) to the allowlist; review with git diff and push\n  abc\n  libzed\n  zed\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(List(), "packages:\n" + kFooEntries +
                        Entries({{"abc", "dependency"}, {"libzed", "dependency"}, {"zed", "explicit"}}));
}

}  // namespace
}  // namespace kel::testing
