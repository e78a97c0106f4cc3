// Keyrings before everything else: an installed *-keyring package with an
// update goes first, so that the rest of the update is checked with the
// keys it was signed with.
#include <filesystem>
#include <regex>

#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

class KeyringFirst : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    if (std::string why = PacmanConf("[options]\nDBPath = " + dir_ + "/db/\n[core]\n"); !why.empty()) {
      GTEST_SKIP() << why;
    }
    WriteFile("db/local/ALPM_DB_VERSION", "9\n");
    WriteFile("db/local/archlinux-keyring-20240101-1/desc", "");
    WriteFile("db/local/kel-keyring-2-1/desc", "");
    WriteFile("db/local/zlib-1:1.3-1/desc", "");
    fs::create_directories(dir_ + "/tmp");
    Env("TMPDIR", dir_ + "/tmp");
    Tool("sudo");
    Tool("fakeroot");
    Tool("pacman");
    Tool("flatpak");
  }

  Words ShownCalls() const {
    Words calls = Calls();
    const std::regex made_up(std::regex_replace(dir_, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                             "/tmp/kel-outdated\\.[A-Za-z0-9]{6}");
    for (std::string& call : calls) call = std::regex_replace(call, made_up, "@/tmp/X");
    return calls;
  }
};

const Words kPending = {"fakeroot -- pacman -Sy --dbpath @/tmp/X --logfile /dev/null",
                        "pacman -Sy --dbpath @/tmp/X --logfile /dev/null", "pacman -Qu --dbpath @/tmp/X"};

Words With(Words calls, const Words& more) {
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}

TEST_F(KeyringFirst, APendingKeyringIsUpdatedFirstThenTheRest) {
  Tool("pacman").On({"-Qu", "--dbpath", kAnyWord}, {.out = "archlinux-keyring 20240101-1 -> 20240601-1\n"
                                                           "zlib 1:1.3-1 -> 1:1.3.1-1\n"
                                                           "other-keyring 1-1 -> 2-1\n"});
  Outcome r = Kel({"update", "--noconfirm"});
  EXPECT_EQ(r.err,
            "kel: updating archlinux-keyring first, so that the packages signed with newer keys can be checked\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ShownCalls(),
            With(kPending, {"sudo pacman -Sy --noconfirm --needed -- archlinux-keyring",
                            "pacman -Sy --noconfirm --needed -- archlinux-keyring", "sudo pacman -Su --noconfirm",
                            "pacman -Su --noconfirm", "flatpak update -y"}));
}

TEST_F(KeyringFirst, OtherwiseTheCallsAreTheUsualOnes) {
  struct Case {
    std::string what;
    Reply qu;
    Words calls;
  };
  const Case cases[] = {
      {"no keyring pending",
       {.out = "zlib 1:1.3-1 -> 1:1.3.1-1\n"},
       With(kPending, {"sudo pacman -Syu", "pacman -Syu", "flatpak update -y"})},
      {"nothing pending", {.status = 1}, With(kPending, {"sudo pacman -Syu", "pacman -Syu", "flatpak update -y"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tool("pacman").On({"-Qu", "--dbpath", kAnyWord}, c.qu);
    Outcome r = Kel({"update"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ShownCalls(), c.calls);
    Renew();
  }
}

TEST_F(KeyringFirst, NoKeyringInstalledAsksNothingMore) {
  fs::remove_all(dir_ + "/db/local/archlinux-keyring-20240101-1");
  fs::remove_all(dir_ + "/db/local/kel-keyring-2-1");
  Outcome r = Kel({"update"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Calls(), (Words{"sudo pacman -Syu", "pacman -Syu", "flatpak update -y"}));
}

TEST_F(KeyringFirst, AFailedKeyringUpdateStopsTheUpdate) {
  Tool("pacman")
      .On({"-Qu", "--dbpath", kAnyWord}, {.out = "kel-keyring 2-1 -> 3-1\n"})
      .On({"-Sy", "--needed", "--", "kel-keyring"}, {.status = 1});
  Outcome r = Kel({"update"});
  EXPECT_EQ(r.err,
            "kel: updating kel-keyring first, so that the packages signed with newer keys can be checked\n"
            "kel: update failed: exit status 1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ShownCalls(),
            With(kPending, {"sudo pacman -Sy --needed -- kel-keyring", "pacman -Sy --needed -- kel-keyring"}));
}

}  // namespace
}  // namespace kel::testing
