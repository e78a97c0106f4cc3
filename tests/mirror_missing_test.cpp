// kel mirror missing: what this machine has that the mirror does not carry
// (on the output stream, ready for a pipe), and what the allowlist approves
// that the mirror has not published yet (on the error stream).
#include "allowlist_entries.h"
#include "world.h"

namespace kel::testing {
namespace {

const Words kForeign = {"pacman -Qmq"};
const Words kBoth = {"pacman -Qmq", "pacman -Sl aur-mirror"};

class MirrorMissing : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    // foo and bar are explicit, libfoo and libbar their dependencies.
    Env("KEL_ALLOWLIST", WriteFile("gitops/allowlist.yaml", "packages:\n" + kFooEntries + Entry("bar", "explicit") +
                                                                Entry("libbar", "dependency")));
  }
};

TEST_F(MirrorMissing, ForeignPackagesTheAllowlistLacksThenWhatTheMirrorLacks) {
  struct Case {
    std::string name;
    Reply qm;
    Reply sl;
    std::string out;
    std::string err;
  };
  const std::string unpublished = "kel: approved, not yet published:\n";
  const Case cases[] = {
      {"both",
       {.out = "zoom\nfoo\nlibbar\nyay\n"},
       {.out = "aur-mirror foo 1.0-1 [installed]\naur-mirror libfoo 1.0-1\n"},
       "yay\nzoom\n",
       unpublished + "  bar\n"},
      // pacman -Qmq ends with 1 and says nothing when there is none.
      {"no foreign package", {.status = 1}, {.out = "aur-mirror bar 2-1\naur-mirror foo 1.0-1\n"}, "", ""},
      {"nothing published yet", {.out = "foo\n"}, {}, "", unpublished + "  bar\n  foo\n"},
      // Only the mirror's own lines count, whatever else the answer holds.
      {"another repository's line",
       {.out = "x\n"},
       {.out = "extra bar 1-1\naur-mirror foo 1-1\n"},
       "x\n",
       unpublished + "  bar\n"},
      {"names are shown escaped",
       {.out = "a\x1b[2Jb\n"},
       {.out = "aur-mirror bar 1\naur-mirror foo 1\n"},
       "a\\x1b[2Jb\n",
       ""},
      // A machine without the mirror still has its foreign packages listed.
      {"no such repository",
       {.out = "yay\n"},
       {.err = "error: repository \"aur-mirror\" was not found.\n", .status = 1},
       "yay\n",
       "kel: pacman has no repository [aur-mirror]; cannot tell what it has published\n"},
      {"a sync database not downloaded",
       {.out = "yay\n"},
       {.err = "warning: database file for 'aur-mirror' does not exist (use '-Sy' to download)\n"},
       "yay\n",
       "kel: pacman: warning: database file for 'aur-mirror' does not exist (use '-Sy' to download)\n" + unpublished +
           "  bar\n  foo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tool("pacman").On({"-Qmq"}, c.qm).On({"-Sl", "aur-mirror"}, c.sl);
    Outcome r = Kel({"mirror", "missing"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Calls(), kBoth);
    Renew();
  }
}

TEST_F(MirrorMissing, PacmanOrTheAllowlistThatCannotBeReadFailsWithOne) {
  struct Case {
    std::string name;
    Reply qm;
    Reply sl;
    std::string out;
    std::string err;
    Words calls;
  };
  const Case cases[] = {
      {"pacman -Qmq fails",
       {.err = "error: could not open database\n", .status = 1},
       {},
       "",
       "kel: pacman: error: could not open database\n",
       kForeign},
      // The foreign names are whole and stay ready for a pipe.
      {"pacman -Sl fails",
       {.out = "yay\n"},
       {.err = "error: failed to init transaction (unable to lock database)\n", .status = 1},
       "yay\n",
       "kel: pacman: error: failed to init transaction (unable to lock database)\n",
       kBoth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tool("pacman").On({"-Qmq"}, c.qm).On({"-Sl", "aur-mirror"}, c.sl);
    Outcome r = Kel({"mirror", "missing"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Calls(), c.calls);
    Renew();
  }

  // No pacman at all.
  Outcome r = Kel({"mirror", "missing"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: pacman: exec: \"pacman\": executable file not found in $PATH\n");
  EXPECT_EQ(r.status, 1);

  // The allowlist is read first: without it, pacman is not asked.
  Tool("pacman").Otherwise({.out = "yay\n"});
  Env("KEL_ALLOWLIST", dir_ + "/none.yaml");
  r = Kel({"mirror", "missing"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: open " + dir_ + "/none.yaml: no such file or directory\nkel: set allowlist in " + home_ +
                       "/.config/kel/config or KEL_ALLOWLIST to use another file\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), Words{});
}

TEST_F(MirrorMissing, WithoutExplicitEntriesTheMirrorIsNotAsked) {
  WriteFile("gitops/allowlist.yaml", "packages:\n" + Entry("libfoo", "dependency"));
  Tool("pacman").On({"-Qmq"}, {.out = "libfoo\nyay\n"});
  Outcome r = Kel({"mirror", "missing"});
  EXPECT_EQ(r.out, "yay\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), kForeign);
}

TEST_F(MirrorMissing, TakesNoNames) {
  Tool("pacman");
  Outcome r = Kel({"mirror", "missing", "yay"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: mirror missing takes no package names\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Calls(), Words{});
}

}  // namespace
}  // namespace kel::testing
