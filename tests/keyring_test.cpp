// Keyrings before everything else: an installed *-keyring package with an
// update goes first, so that the rest of the update is checked with the
// keys it was signed with.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>

#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

// The local database holds archlinux-keyring, kel-keyring and zlib, each as a "name-version"
// directory with an empty desc file. Other keyrings named by -Qu, such as other-keyring, are
// therefore not installed.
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

  // Outdated runs use a temporary database directory with a random six-character suffix.
  // ShownCalls rewrites that path to "@/tmp/X", so that the expected calls can be fixed strings.
  Words ShownCalls() const {
    Words calls = Calls();
    // Regex metacharacters in dir_ are escaped with "\$&", which reinserts each match after a
    // backslash, so a test directory like "/tmp/a.b" matches only literally as "/tmp/a\.b".
    const std::regex made_up(std::regex_replace(dir_, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                             "/tmp/kel-outdated\\.[A-Za-z0-9]{6}");
    for (std::string& call : calls) call = std::regex_replace(call, made_up, "@/tmp/X");
    return calls;
  }
};

// The pending check syncs a temporary database under fakeroot and then reads -Qu from it. Each
// wrapped run shows up twice in the calls, once as the wrapper and once as the pacman it runs.
const Words kPending = {"fakeroot -- pacman -Sy --dbpath @/tmp/X --logfile /dev/null",
                        "pacman -Sy --dbpath @/tmp/X --logfile /dev/null", "pacman -Qu --dbpath @/tmp/X"};

// calls is taken by value, so the result is a copy with more appended and the caller's list is
// unchanged.
Words With(Words calls, const Words& more) {
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}

// Of the three pending keyrings, only archlinux-keyring is installed, so only it is updated first,
// with --needed. Because the sync has already happened, the rest follows as -Su rather than -Syu.
// --noconfirm is passed to both pacman runs, and flatpak's update still comes last.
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
  // A -Qu exit of 1 with no output counts as nothing pending. Both cases end in the plain -Syu
  // path after the pending check.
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
    // Renew comes between cases, so that each case's expected calls hold only its own run.
    Renew();
  }
}

// With no keyring installed, the pending check is skipped entirely: no fakeroot sync and no -Qu,
// only the usual update.
TEST_F(KeyringFirst, NoKeyringInstalledAsksNothingMore) {
  fs::remove_all(dir_ + "/db/local/archlinux-keyring-20240101-1");
  fs::remove_all(dir_ + "/db/local/kel-keyring-2-1");
  Outcome r = Kel({"update"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Calls(), (Words{"sudo pacman -Syu", "pacman -Syu", "flatpak update -y"}));
}

// A failing keyring update ends the run with its status. Neither pacman -Su nor flatpak update is
// called afterwards.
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

namespace kel::testing {
namespace {

// Returns the first executable copy of name in /usr/bin or /bin, or "" when neither exists. This
// lets the fixture run the machine's real gpg instead of a fake.
std::string MachineProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    if (::access((dir + name).c_str(), X_OK) == 0) return dir + name;
  }
  return "";
}

// The audit of the mirror's signing key, against a pacman keyring that the
// test makes with the real gpg: a master key that signs locally, as
// pacman-key --lsign-key does, and the mirror's keys.
class MirrorKey : public World {
 protected:
  // The test is skipped without gpg, or when PacmanConf cannot point GPGDir at the test keyring.
  // The keyring directory is restricted to its owner, which gpg expects of a home directory. The
  // real gpg is linked into bin_ so kel finds it there. A never-expiring master key is made last,
  // because it needs all of this in place.
  void SetUp() override {
    World::SetUp();
    gpg_ = MachineProgram("gpg");
    if (gpg_.empty()) GTEST_SKIP() << "gpg is not installed";
    keyring_ = dir_ + "/gnupg";
    if (std::string why = PacmanConf("[options]\nGPGDir = " + keyring_ + "\n"); !why.empty()) GTEST_SKIP() << why;
    fs::create_directories(keyring_);
    fs::permissions(keyring_, fs::perms::owner_all);
    fs::create_symlink(gpg_, bin_ + "/gpg");
    Tool("sudo");
    Tool("pacman");
    Tool("flatpak");
    master_ = NewKey("pacman master <master@kel>", "never");
  }
  // The agent gpg started for this home directory is stopped. This is skipped when SetUp returned
  // before keyring_ was set.
  void TearDown() override {
    if (!keyring_.empty()) Gpg("--kill gpg-agent", "gpgconf");
    World::TearDown();
  }

  // Builds a shell line that runs program against the test keyring and sends stdout to out.
  // --batch is added only for gpg, not gpgconf. ASSERT_EQ returns from this function on a nonzero
  // exit, after printing the command.
  void Gpg(const std::string& args, const std::string& program = "gpg", const std::string& out = "/dev/null") const {
    const std::string command = MachineProgram(program) + " --homedir '" + keyring_ + "' " +
                                (program == "gpg" ? "--batch " : "") + args + " >'" + out + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // A new key's fingerprint; extra goes before the command (a faked time).
  std::string NewKey(const std::string& uid, const std::string& expires, const std::string& extra = "") {
    Gpg(extra + " --passphrase '' --quick-gen-key '" + uid + "' ed25519 sign " + expires);
    const std::string list = keyring_ + "/list";
    Gpg("--with-colons --list-keys '" + uid + "'", "gpg", list);
    std::smatch fpr;
    const std::string text = ReadFile("gnupg/list");
    EXPECT_TRUE(std::regex_search(text, fpr, std::regex("fpr:::::::::([0-9A-F]{40}):")));
    return fpr[1];
  }
  // A local signature by master_ stands for pacman-key --lsign-key in the checks below.
  void LocallySign(const std::string& fingerprint) {
    Gpg("--default-key " + master_ + " --quick-lsign-key " + fingerprint);
  }
  // Warnings about the mirror key never fail an update, so the status must be 0 and only stderr is
  // returned.
  std::string Warnings(const std::string& key) {
    Env("KEL_MIRROR_KEY", key);
    Outcome r = Kel({"update"});
    EXPECT_EQ(r.status, 0);
    return r.err;
  }

  std::string gpg_, keyring_, master_;
};

TEST_F(MirrorKey, EachTroubleOfTheKeyIsOneWarning) {
  // The expected expiry date is computed in UTC, ten days from now, to match the key made just
  // before.
  const std::string soon = NewKey("mirror soon <soon@kel>", "10d");
  LocallySign(soon);
  std::time_t expires = std::time(nullptr) + 10 * 24 * 60 * 60;
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&expires));
  const std::string lasting = NewKey("mirror lasting <lasting@kel>", "never");
  const std::string old = NewKey("mirror old <old@kel>", "1y", "--faked-system-time 20200101T000000");
  LocallySign(lasting);
  const std::string untrusted = NewKey("mirror untrusted <untrusted@kel>", "never");
  const std::string absent(40, 'A');

  EXPECT_EQ(Warnings(lasting), "");
  // The day is gpg's, within a second of the test's.
  const std::string got = Warnings(soon);
  EXPECT_TRUE(got.starts_with("kel: WARNING: the [aur-mirror] key " + soon + " expires on ")) << got;
  EXPECT_NE(got.find(std::string(date)), std::string::npos) << got;
  EXPECT_EQ(Warnings(untrusted), "kel: WARNING: the [aur-mirror] key " + untrusted +
                                     " is not locally signed, so pacman does not trust it\n"
                                     "kel:          Trust it: sudo pacman-key --lsign-key " +
                                     untrusted + "\n");
  // 97 characters: 35 for "kel: WARNING: the [aur-mirror] key ", 40 for the fingerprint, 12 for "
  // expired on " and 10 for the date.
  EXPECT_EQ(Warnings(old).substr(0, 97),
            "kel: WARNING: the [aur-mirror] key " + old + " expired on 2020-12-31");  // 365 days of a leap year
  EXPECT_EQ(Warnings(absent), "kel: WARNING: the [aur-mirror] key " + absent + " is not in pacman's keyring " +
                                  keyring_ + "\n" + "kel:          Import and trust it: sudo pacman-key --recv-keys " +
                                  absent + " && sudo pacman-key --lsign-key " + absent + "\n");
}

// A value that is not 40 hex digits is reported once, and no key check follows.
TEST_F(MirrorKey, ASettingThatIsNoFingerprintIsSaidAndNotChecked) {
  Env("KEL_MIRROR_KEY", "0xDEADBEEF");
  Outcome r = Kel({"update"});
  EXPECT_EQ(r.err,
            "kel: WARNING: KEL_MIRROR_KEY: mirror_key \"0xDEADBEEF\" is not a key fingerprint (40 hexadecimal "
            "digits); not checking the mirror's key\n");
}

}  // namespace
}  // namespace kel::testing
