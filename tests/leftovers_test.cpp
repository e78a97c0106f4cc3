// After pacman changed the system: the .pacnew and .pacsave files that wait
// under /etc, those of this run by name, the older ones counted.
#include <filesystem>

#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

class Leftovers : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    root_ = dir_ + "/root";
    if (std::string why = PacmanConf("[options]\nRootDir = " + root_ + "\n"); !why.empty()) GTEST_SKIP() << why;
    fs::create_directories(root_ + "/etc/pacman.d");
    Tool("sudo");
    Tool("flatpak");
  }

  // A pacman whose upgrade writes these files, as a package's backup
  // files that the user edited make it do.
  void PacmanLeaves(const Words& files, int status = 0) {
    std::string body = "if [ \"$1\" = -Syu ]; then\n  :\n";
    for (const std::string& file : files) body += "  : > \"$FAKE_TOOLS_DIR/root/" + file + "\"\n";
    body += "fi\nexit " + std::to_string(status) + "\n";
    Script("pacman", body);
  }

  std::string root_;
};

const std::string kHint = "review them with `sudo pacdiff`, from pacman-contrib";

TEST_F(Leftovers, ThisRunsFilesByNameThenACountOfTheOlderOnes) {
  WriteFile("root/etc/old.conf.pacsave", "");
  WriteFile("root/etc/pacman.d/older.pacnew", "");
  WriteFile("root/etc/not-one.pacnew.bak", "");
  PacmanLeaves({"etc/pacman.d/mirrorlist.pacnew", "etc/makepkg.conf.pacnew", "etc/gone.conf.pacsave.1"});
  Outcome r = Kel({"update"});
  EXPECT_EQ(r.err, "kel: pacman left configuration files to merge (" + kHint + "):\n  " + root_ +
                       "/etc/gone.conf.pacsave.1\n  " + root_ + "/etc/makepkg.conf.pacnew\n  " + root_ +
                       "/etc/pacman.d/mirrorlist.pacnew\n"
                       "kel: and 2 older .pacnew/.pacsave files under " +
                       root_ + "/etc\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Leftovers, OnlyOlderOnesAreCountedAndNoneIsNothing) {
  PacmanLeaves({});
  EXPECT_EQ(Kel({"update"}).err, "");
  WriteFile("root/etc/old.conf.pacsave", "");
  Outcome r = Kel({"update"});
  EXPECT_EQ(r.err, "kel: 1 .pacnew/.pacsave file waits under " + root_ + "/etc (" + kHint + ")\n");
}

TEST_F(Leftovers, NothingIsSaidAfterAFailedPacman) {
  PacmanLeaves({"etc/x.pacnew"}, 1);
  Outcome r = Kel({"update"});
  EXPECT_EQ(r.err, "kel: update failed: exit status 1\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace kel::testing
