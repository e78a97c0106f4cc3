// kel outdated: pacman's pending updates from a private copy of its sync
// databases, then flatpak's, one line each.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

// Points pacman's DBPath at dir_/db and fills its sync directory with two databases, a signature
// and a files list, plus a local database version. TMPDIR under dir_ lets the tests find the
// private directory kel makes and check that it is gone.
class Outdated : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    const std::string db = dir_ + "/db";
    if (std::string why = PacmanConf("[options]\nDBPath = " + db + "/\n[core]\n[extra]\n"); !why.empty()) {
      GTEST_SKIP() << why;
    }
    WriteFile("db/sync/core.db", "core");
    WriteFile("db/sync/core.db.sig", "sig");
    WriteFile("db/sync/extra.db", "extra");
    WriteFile("db/sync/extra.files", "files");
    WriteFile("db/local/ALPM_DB_VERSION", "9\n");
    fs::create_directories(dir_ + "/tmp");
    Env("TMPDIR", dir_ + "/tmp");
    Tool("fakeroot");
    Tool("pacman");
    Tool("flatpak");
  }

  // The calls, with the private directory's made-up name as @/tmp/X.
  Words ShownCalls() const {
    // Every regex metacharacter in dir_ is escaped first, so it matches literally: "/x/a.b"
    // becomes "/x/a\.b". Then the directory name with its six random characters is replaced.
    Words calls = Calls();
    const std::regex made_up(std::regex_replace(dir_, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                             "/tmp/kel-outdated\\.[A-Za-z0-9]{6}");
    for (std::string& call : calls) call = std::regex_replace(call, made_up, "@/tmp/X");
    return calls;
  }

  // True once kel has removed its private directory from TMPDIR.
  bool TmpIsEmpty() const { return fs::is_empty(dir_ + "/tmp"); }
};

// Each sync shows twice: the fakeroot call, and then the pacman it runs.
const Words kSync = {"fakeroot -- pacman -Sy --disable-sandbox-filesystem --dbpath @/tmp/X --logfile /dev/null",
                     "pacman -Sy --disable-sandbox-filesystem --dbpath @/tmp/X --logfile /dev/null"};
const std::string kRemoteLs = "flatpak remote-ls --updates --app --columns=application,version";
const std::string kList = "flatpak list --app --columns=application,version";

// Takes calls by value and returns it with more appended.
Words With(Words calls, const Words& more) {
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}

// The ignored update is dropped. -Sl gives each package the first repository that lists it, so
// zlite is [core] though extra lists it too; hello is not pending and is not shown. A flatpak
// whose two versions agree, or whose remote version is empty, shows "new commit", and Other, which
// is not pending, is not shown.
TEST_F(Outdated, PacmansUpdatesThenFlatpaks) {
  Tool("pacman")
      .On({"-Qu", "--dbpath", kAnyWord},
          {.out = "zlite 1.1-1 -> 1.2-1\nkel-base 1.0-1 -> 1.0-2\nheld 1-1 -> 2-1 [ignored]\n"})
      .On({"-Sl", "--dbpath", kAnyWord},
          {.out = "core kel-base 1.0-2 [installed: 1.0-1]\ncore zlite 1.2-1 [installed: 1.1-1]\n"
                  "extra zlite 9-1\nextra hello 2.12-1\n"});
  Tool("flatpak")
      .On({"remote-ls", "--updates", "--app", "--columns=application,version"},
          {.out = "org.test.Hello\t1.1.0\norg.test.Same\t2.0\norg.test.Later\t\n"})
      .On({"list", "--app", "--columns=application,version"},
          {.out = "org.test.Hello\t1.0.0\norg.test.Later\t3\norg.test.Same\t2.0\norg.test.Other\t1\n"});
  const Words expected_calls =
      With(kSync, {"pacman -Qu --dbpath @/tmp/X", "pacman -Sl --dbpath @/tmp/X", kRemoteLs, kList});
  // outdated and -Qu give the same listing and the same calls.
  for (const Words& args : {Words{"outdated"}, Words{"-Qu"}}) {
    Outcome r = Kel(args);
    EXPECT_EQ(r.out,
              "[core] zlite 1.1-1 -> 1.2-1\n"
              "[core] kel-base 1.0-1 -> 1.0-2\n"
              "[flatpak] org.test.Hello 1.0.0 -> 1.1.0\n"
              "[flatpak] org.test.Same 2.0 -> new commit\n"
              "[flatpak] org.test.Later 3 -> new commit\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ShownCalls(), expected_calls);
    EXPECT_TRUE(TmpIsEmpty());
    fs::remove(dir_ + "/calls");
  }
  // -q and --quiet print the names alone, in the same order.
  Outcome quiet = Kel({"outdated", "-q"});
  EXPECT_EQ(quiet.out, "zlite\nkel-base\norg.test.Hello\norg.test.Same\norg.test.Later\n");
  EXPECT_EQ(Kel({"-Qu", "--quiet"}).out, quiet.out);
}

// Status bars count lines: nothing pending is no line and status 0.
TEST_F(Outdated, NothingPendingIsNoLineAndSuccess) {
  // pacman -Qu ends with 1 when nothing is pending.
  Tool("pacman").On({"-Qu", "--dbpath", kAnyWord}, {.status = 1});
  Outcome r = Kel({"outdated"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // remote-ls gave no update here, and flatpak list is then not called.
  EXPECT_EQ(ShownCalls(), With(kSync, {"pacman -Qu --dbpath @/tmp/X", "pacman -Sl --dbpath @/tmp/X", kRemoteLs}));
  EXPECT_TRUE(TmpIsEmpty());
}

// pacman 7 downloads as DownloadUser in a Landlock sandbox that a user under
// fakeroot cannot enter; the private sync goes without it, by the first
// switch this pacman accepts (7.0 and Debian's 7.1 know only
// --disable-sandbox, 6.0 neither), and pacman's refusal is never shown.
TEST_F(Outdated, ThePrivateSyncTakesTheSandboxSwitchThatPacmanAccepts) {
  const std::string refused = "/usr/bin/pacman: unrecognized option '";
  const struct {
    const char* pacman;
    Words refuses;
    std::string sync;
  } cases[] = {
      {"7.1 as Arch builds it", {}, "--disable-sandbox-filesystem "},
      {"7.0, Debian's 7.1", {"--disable-sandbox-filesystem"}, "--disable-sandbox "},
      {"6.0", {"--disable-sandbox-filesystem", "--disable-sandbox"}, ""},
  };
  // Each refused switch is answered with pacman's unrecognized-option message and status 1. The
  // expected calls show every refused try, twice like any sync, before the switch that works, and
  // none of the refusal reaches stderr.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pacman);
    Fake& pacman = Tool("pacman");
    for (const std::string& option : c.refuses)
      pacman.On({"-Sy", option, "--dbpath", kAnyWord, "--logfile", "/dev/null"},
                {.err = refused + option + "'\n", .status = 1});
    pacman.On({"-Qu", "--dbpath", kAnyWord}, {.out = "zlite 1.1-1 -> 1.2-1\n"})
        .On({"-Sl", "--dbpath", kAnyWord}, {.out = "core zlite 1.2-1\n"});
    Outcome r = Kel({"outdated"});
    EXPECT_EQ(r.out, "[core] zlite 1.1-1 -> 1.2-1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    Words calls;
    for (const std::string& option : c.refuses) {
      calls.push_back("fakeroot -- pacman -Sy " + option + " --dbpath @/tmp/X --logfile /dev/null");
      calls.push_back("pacman -Sy " + option + " --dbpath @/tmp/X --logfile /dev/null");
    }
    // c.sync carries its own trailing space, or is empty for 6.0, which gives "-Sy --dbpath".
    calls.push_back("fakeroot -- pacman -Sy " + c.sync + "--dbpath @/tmp/X --logfile /dev/null");
    calls.push_back("pacman -Sy " + c.sync + "--dbpath @/tmp/X --logfile /dev/null");
    EXPECT_EQ(ShownCalls(), With(calls, {"pacman -Qu --dbpath @/tmp/X", "pacman -Sl --dbpath @/tmp/X", kRemoteLs}));
    EXPECT_TRUE(TmpIsEmpty());
    Renew();
  }
}

// A sync database that pacman cannot read: -Qu passes over it without a
// word, -Sl says so and ends with 0. The list would lack its updates.
TEST_F(Outdated, AnUnreadableSyncDatabaseIsAFailure) {
  Tool("pacman")
      .On({"-Qu", "--dbpath", kAnyWord}, {.out = "zlite 1.1-1 -> 1.2-1\n"})
      .On({"-Sl", "--dbpath", kAnyWord},
          {.out = "core zlite 1.2-1\n",
           .err = "error: could not read db 'extra' (Missing type keyword in mtree specification)\n"});
  // The zlite line from -Qu is not printed either: once -Sl reports an error nothing is listed,
  // and the status is 1.
  Outcome r = Kel({"outdated"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: pacman: error: could not read db 'extra' (Missing type keyword in mtree specification)\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Outdated, ASystemThatCannotBeAskedIsReportedAndTheOtherStillShown) {
  struct Case {
    std::string what;
    std::function<void()> tools;
    std::string out;
    std::string err;
  };
  // Each case breaks one part; the status is 1, and any lines the other system gave still appear.
  const Case cases[] = {
      {"no sync",
       [&] {
         // Only the first error line of the failed sync is reported. flatpak list has no line for
         // Hello, so its installed version shows as unknown.
         Tool("pacman").On({"-Sy", "--disable-sandbox-filesystem", "--dbpath", kAnyWord, "--logfile", "/dev/null"},
                           {.err = ":: Synchronizing package databases...\nerror: failed retrieving file 'core.db'\n"
                                   "error: failed to synchronize all databases\n",
                            .status = 1});
         Tool("flatpak").On({"remote-ls", "--updates", "--app", "--columns=application,version"},
                            {.out = "org.test.Hello\t1.1.0\n"});
       },
       "[flatpak] org.test.Hello unknown -> 1.1.0\n", "kel: pacman: error: failed retrieving file 'core.db'\n"},
      {"pacman -Qu fails",
       [&] {
         // Status 1 with an error message is a failure, unlike status 1 with nothing said, which
         // meant nothing pending above.
         Tool("pacman").On({"-Qu", "--dbpath", kAnyWord}, {.err = "error: could not open database\n", .status = 1});
       },
       "", "kel: pacman: error: could not open database\n"},
      {"flatpak fails without a word",
       [&] {
         // -Sl gives zlite no repository here, so it is shown as [local].
         Tool("pacman").On({"-Qu", "--dbpath", kAnyWord}, {.out = "zlite 1.1-1 -> 1.2-1\n"});
         Tool("flatpak").On({"remote-ls", "--updates", "--app", "--columns=application,version"}, {.status = 4});
       },
       "[local] zlite 1.1-1 -> 1.2-1\n", "kel: flatpak: exit status 4\n"},
      {"no fakeroot", [&] { fs::remove(bin_ + "/fakeroot"); }, "",
       "kel: pacman: exec: \"fakeroot\": executable file not found in $PATH\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.tools();
    Outcome r = Kel({"outdated"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(TmpIsEmpty());
    Renew();
  }
}

// pacman refreshes a copy: the sync databases with their times, so that
// only what changed is downloaded, and a link to the local database; the
// system's databases are never written, so no lock is taken there.
TEST_F(Outdated, PacmanRefreshesAPrivateCopyOfTheDatabases) {
  // core.db gets a fixed modification time that the copy must keep. The script records the private
  // copy before running pacman. In "fakeroot -- pacman -Sy --disable-sandbox-filesystem --dbpath
  // DIR", $6 is DIR; shift drops the "--" and exec runs the rest.
  const timespec when[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ + "/db/sync/core.db").c_str(), when, 0), 0);
  Script("fakeroot",
         "for f in \"$6\"/sync/*; do echo \"${f##*/}\"; done >\"$FAKE_TOOLS_DIR/seen\"\n"
         "/usr/bin/stat -c %Y \"$6/sync/core.db\" >>\"$FAKE_TOOLS_DIR/seen\"\n"
         "/bin/readlink \"$6/local\" >>\"$FAKE_TOOLS_DIR/seen\"\n"
         "shift\nexec \"$@\"\n");
  Outcome r = Kel({"outdated"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Copied are the two databases and the signature, but not extra.files; core.db keeps its time,
  // and local is a link to the system's local database.
  EXPECT_EQ(ReadFile("seen"), "core.db\ncore.db.sig\nextra.db\n1700000000\n" + dir_ + "/db/local\n");
  // The script itself records no call, so only pacman's record of the sync appears.
  EXPECT_EQ(ShownCalls(), With({"pacman -Sy --disable-sandbox-filesystem --dbpath @/tmp/X --logfile /dev/null"},
                               {"pacman -Qu --dbpath @/tmp/X", "pacman -Sl --dbpath @/tmp/X", kRemoteLs}));
  // No lock file appears in the system's database directory.
  EXPECT_FALSE(fs::exists(dir_ + "/db/db.lck"));
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(Outdated, WithoutFlatpakOnlyPacman) {
  // Without flatpak there is no error, only pacman's line.
  fs::remove(bin_ + "/flatpak");
  Tool("pacman").On({"-Qu", "--dbpath", kAnyWord}, {.out = "zlite 1.1-1 -> 1.2-1\n"});
  Outcome r = Kel({"outdated"});
  EXPECT_EQ(r.out, "[local] zlite 1.1-1 -> 1.2-1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A stop while the sync databases are copied (a large core.db makes that
// take a while): the private directory is removed and nothing starts.
TEST_F(Outdated, AStopDuringTheCopyRemovesThePrivateDirectory) {
  // Twenty thousand small databases make the copy slow enough to catch.
  for (int i = 0; i < 20000; ++i) WriteFile("db/sync/many" + std::to_string(i) + ".db", "db");
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    const pid_t pid = Start({"outdated"});
    ASSERT_GT(pid, 0);
    bool copying = false;
    // Polls every 500 µs, up to 20000 times (about 10 s), for a private directory whose sync is no
    // longer empty. The error_code form keeps a sync directory that does not exist yet from
    // throwing.
    for (int i = 0; i < 20000 && !copying; ++i) {
      for (const auto& entry : fs::directory_iterator(dir_ + "/tmp")) {
        std::error_code ec;
        copying = !fs::is_empty(entry.path() / "sync", ec) && !ec;
      }
      if (!copying) ::usleep(500);
    }
    EXPECT_TRUE(copying) << "the copy was never seen";
    ::kill(pid, sig);
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // kel must end with 128 plus the signal; for example, 143 for SIGTERM (15).
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig) << "status " << status;
    EXPECT_TRUE(TmpIsEmpty());
    EXPECT_EQ(ShownCalls(), Words{}) << "nothing starts after the stop";
  }
}

}  // namespace
}  // namespace kel::testing
