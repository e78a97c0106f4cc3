// Ctrl-C while a child runs, and a reader of kel's error stream that goes
// away: kel outlives both, lets the child finish and never leaves it behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "allowlist_entries.h"
#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPaintRow = "Paint\tDraw things\torg.kel.Paint\t1.0\tstable\tflathub\n";

// A flatpak whose search offers Paint (the row is in paint.row) and that
// runs install_body for any other call.
std::string FlatpakScript(const std::string& install_body) {
  return "case \"$1\" in\n"
         "search) /bin/cat \"$FAKE_TOOLS_DIR/paint.row\" ;;\n"
         "*) " +
         install_body + "\n;;\nesac\n";
}

// A tool that, like pacman mid-transaction, outlives Ctrl-C, a terminate or
// a hang-up: it notes that the signal came (NAME.saw-int, .saw-term,
// .saw-hup), works on for a moment and says when it is done. It logs
// its arguments to NAME.args, touches NAME.started, and exits with status.
std::string Stubborn(const std::string& name, int status, const std::string& before = "") {
  const std::string marker = "\"$FAKE_TOOLS_DIR/" + name;
  return "trap ': > " + marker + ".saw-int\"' INT QUIT\n" +             //
         "trap ': > " + marker + ".saw-term\"' TERM\n" +                //
         "trap ': > " + marker + ".saw-hup\"' HUP\n" +                  //
         "printf '%s\\n' \"$*\" >> " + marker + ".args\"\n" + before +  //
         // The pause itself ignores the signal, as pacman's work does; it says
         // it has started only once it does.
         "(trap '' INT QUIT; : > " + marker + ".started\"; exec /bin/sleep 0.5)\n" +  //
         ": > " + marker + ".finished\"\n" +                                          //
         "exit " + std::to_string(status) + "\n";
}

class Interrupt : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Tool("pacman").Otherwise({.status = 1});
    Tool("flatpak");
    if (std::string why = PacmanConf(""); !why.empty() && fs::exists("/etc/pacman.conf")) GTEST_SKIP() << why;
  }

  struct Ended {
    int status = -1;          // exit status, or 1000 + the signal that ended kel
    bool child_done = false;  // the child had finished when kel ended
    std::string err;
  };

  // Runs kel in a process group of its own, waits until the child named
  // child has started, presses Ctrl-C (SIGINT to the whole group, as the
  // terminal does) and waits for kel. A terminate or hang-up goes to kel
  // alone, as kill(1) or a closed terminal sends it.
  Ended Interrupted(const Words& args, const std::string& child, int sig = SIGINT) {
    const std::string err_path = dir_ + "/kel.err";
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = Start(args, err_fd);
    ::close(err_fd);
    Ended ended;
    if (pid < 0) return ended;
    if (AwaitFile(child + ".started")) {
      ::kill(sig == SIGTERM || sig == SIGHUP ? pid : -pid, sig);
    } else {
      ADD_FAILURE() << child << " never started";
      ::kill(-pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ended.child_done = fs::exists(dir_ + "/" + child + ".finished");
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    ended.err = ReadFile("kel.err");
    return ended;
  }
};

TEST_F(Interrupt, PacmanFinishesAndNoFurtherNameIsHandled) {
  for (int status : {0, 1}) {
    Renew();
    Tool("pacman").On({"-Si", "--", "a"}, {}).On({"-Si", "--", "b"}, {});
    Script("sudo", Stubborn("sudo", status));
    Ended ended = Interrupted({"install", "a", "b"}, "sudo");
    EXPECT_TRUE(ended.child_done) << "kel ended before sudo pacman";
    EXPECT_EQ(ended.status, 130);
    EXPECT_EQ(ended.err, status == 0 ? "" : "kel: install failed: exit status 1\n");
    EXPECT_TRUE(fs::exists(dir_ + "/sudo.saw-int"));
    EXPECT_EQ(ReadFile("sudo.args"), bin_ + "/pacman -S -- a\n");
    EXPECT_EQ(Calls(), (Words{"pacman -Si -- a", "flatpak search -- a"}));
  }
}

TEST_F(Interrupt, AChildThatDiesOfTheSignalIsReportedAsBefore) {
  Tool("pacman").On({"-Si", "--", "a"}, {}).On({"-Si", "--", "b"}, {});
  Script("sudo", ": > \"$FAKE_TOOLS_DIR/sudo.started\"\nexec /bin/sleep 5\n");
  Ended ended = Interrupted({"install", "a", "b"}, "sudo");
  EXPECT_EQ(ended.status, 130);
  EXPECT_EQ(ended.err, "kel: install failed: signal: interrupt\n");
  EXPECT_EQ(Calls(), (Words{"pacman -Si -- a", "flatpak search -- a"}));
}

TEST_F(Interrupt, QuitStopsKelToo) {
  Script("sudo", Stubborn("sudo", 0));
  Ended ended = Interrupted({"update"}, "sudo", SIGQUIT);
  EXPECT_TRUE(ended.child_done);
  EXPECT_EQ(ended.status, 130);
  EXPECT_EQ(ended.err, "");
}

TEST_F(Interrupt, UpdateSkipsFlatpakAfterAnInterruptedPacman) {
  Script("sudo", Stubborn("sudo", 0));
  Ended ended = Interrupted({"update"}, "sudo");
  EXPECT_TRUE(ended.child_done);
  EXPECT_EQ(ended.status, 130);
  EXPECT_EQ(ReadFile("sudo.args"), bin_ + "/pacman -Syu\n");
  EXPECT_EQ(Calls(), Words{});
}

TEST_F(Interrupt, AProgressBarChildFinishesAndTheNextNameWaits) {
  WriteFile("paint.row", kPaintRow);
  Script("flatpak", FlatpakScript(Stubborn("flatpak", 1, "printf 'Installing 1/1 50%%\\n'\n")));
  Ended ended = Interrupted({"install", "paint", "zlite"}, "flatpak");
  EXPECT_TRUE(ended.child_done);
  EXPECT_EQ(ended.status, 130);
  EXPECT_NE(ended.err.find("kel: install failed: exit status 1\n"), std::string::npos) << ended.err;
  EXPECT_EQ(ReadFile("flatpak.args"), "install -y -- flathub org.kel.Paint\n");
  EXPECT_EQ(Calls(), (Words{"pacman -Si -- paint", "pacman -Sg -- paint"}));
}

TEST_F(Interrupt, ACapturedChildFinishesAndNothingElseStarts) {
  Script("pacman", Stubborn("pacman", 0, "printf 'core/zlite 1.0-1\\n    a library\\n'\n"));
  Ended ended = Interrupted({"search", "zlite"}, "pacman");
  EXPECT_TRUE(ended.child_done);
  EXPECT_EQ(ended.status, 130);
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(Calls(), Words{}) << "flatpak must not be asked after Ctrl-C";
}

TEST_F(Interrupt, TheResolverFinishesAndTheAllowlistStaysAsItWas) {
  const std::string before = "packages:\n" + Entry("kept", "explicit");
  Env("KEL_ALLOWLIST", WriteFile("gitops/allowlist.yaml", before));
  Script("aur", Stubborn("aur", 0, "printf 'foo\\n'\n"));
  for (const Words& args : {Words{"mirror", "add", "foo"}, Words{"mirror", "remove", "kept"}}) {
    Ended ended = Interrupted(args, "aur");
    EXPECT_TRUE(ended.child_done);
    EXPECT_EQ(ended.status, 130);
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(ReadFile("gitops/allowlist.yaml"), before);
    fs::remove(dir_ + "/aur.started");
    fs::remove(dir_ + "/aur.finished");
  }
  EXPECT_EQ(ReadFile("aur.args"), "depends -n -- foo\ndepends -n -- kept\n");
}

TEST_F(Interrupt, AChildThatInterruptsOnlyItselfDoesNotStopKel) {
  Tool("pacman").On({"-Si", "--", "a"}, {}).On({"-Si", "--", "b"}, {});
  Script("sudo", "printf '%s\\n' \"$*\" >> \"$FAKE_TOOLS_DIR/sudo.args\"\nkill -INT $$\n");
  Outcome r = Kel({"install", "a", "b"});
  EXPECT_EQ(r.err, "kel: install failed: signal: interrupt\nkel: install failed: signal: interrupt\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile("sudo.args"), bin_ + "/pacman -S -- a\n" + bin_ + "/pacman -S -- b\n");
}

// kel install paint 2>&1 | head -c 40: the reader goes away mid-transaction.
TEST_F(Interrupt, AClosedErrorStreamLetsFlatpakFinish) {
  WriteFile("paint.row", kPaintRow);
  // Half the transaction before the reader goes, half after.
  Script("flatpak",
         FlatpakScript("i=0\n"
                       "while [ $i -lt 3000 ]; do\n"
                       "  printf 'Installing 1/1 %d%%\\n' $((i / 30))\n"
                       "  [ $i -eq 1500 ] && while [ ! -e \"$FAKE_TOOLS_DIR/reader.gone\" ]; do /bin/sleep 0.01; done\n"
                       "  i=$((i + 1))\n"
                       "done\n"
                       ": > \"$FAKE_TOOLS_DIR/flatpak.finished\"\n"
                       "exit 0"));
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = Start({"install", "paint"}, fds[1]);
  ::close(fds[1]);
  char head[40];
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(fds[0], head + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  WriteFile("reader.gone", "");
  EXPECT_EQ(got, sizeof head);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status)) << "kel ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(dir_ + "/flatpak.finished"));
}

// kill -TERM, or a hang-up, while sudo pacman runs: pacman stops cleanly on
// SIGINT and SIGHUP and dies at once of SIGTERM, so sudo is given SIGINT for
// a terminate and SIGHUP for a hang-up, and passes it on. kel waits for it,
// reports the step and stops as if the signal had ended it. No flatpak
// update follows.
TEST_F(Interrupt, TerminateAndHangUpReachPacmanAsSignalsItHandles) {
  struct Case {
    int sig;
    int sudo_status;
    std::string saw;
    std::string err;
  };
  for (const Case& c :
       {Case{SIGTERM, 0, "sudo.saw-int", ""}, Case{SIGHUP, 1, "sudo.saw-hup", "kel: update failed: exit status 1\n"}}) {
    Renew();
    Script("sudo", Stubborn("sudo", c.sudo_status));
    Ended ended = Interrupted({"update"}, "sudo", c.sig);
    EXPECT_TRUE(ended.child_done) << "kel ended before sudo pacman";
    EXPECT_TRUE(fs::exists(dir_ + "/" + c.saw)) << "sudo never got the signal for " << c.sig;
    EXPECT_FALSE(fs::exists(dir_ + "/sudo.saw-term")) << "pacman must never be sent SIGTERM";
    EXPECT_EQ(ended.status, 128 + c.sig);
    EXPECT_EQ(ended.err, c.err);
    EXPECT_EQ(Calls(), Words{}) << "no flatpak update after a stop";
  }
}

// doas passes neither SIGINT nor SIGHUP on and kills its command on
// SIGTERM; run0's command is no child of run0. Through them kel sends
// nothing and waits for pacman to finish.
TEST_F(Interrupt, ThroughDoasAndRun0NothingIsPassedOn) {
  for (const std::string wrapper : {"doas", "run0"}) {
    for (int sig : {SIGTERM, SIGHUP}) {
      Renew();
      Env("KEL_SUDO", wrapper);
      Script(wrapper, Stubborn(wrapper, 0));
      Ended ended = Interrupted({"update"}, wrapper, sig);
      SCOPED_TRACE(wrapper + " and signal " + std::to_string(sig));
      EXPECT_TRUE(ended.child_done);
      for (const char* saw : {".saw-int", ".saw-term", ".saw-hup"})
        EXPECT_FALSE(fs::exists(dir_ + "/" + wrapper + saw));
      EXPECT_EQ(ended.status, 128 + sig);
      EXPECT_EQ(ended.err, "");
    }
  }
}

// A program whose output kel only reads runs in a process group of its
// own: every stop reaches the whole group as the SIGINT a Ctrl-C would give
// it, and pacman, which stops cleanly on it, never gets SIGTERM.
TEST_F(Interrupt, ACapturedChildGetsAnInterruptForEveryStop) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Renew();
    Script("pacman", Stubborn("pacman", 0, "printf 'core/zlite 1.0-1\\n    a library\\n'\n"));
    Ended ended = Interrupted({"search", "zlite"}, "pacman", sig);
    SCOPED_TRACE("signal " + std::to_string(sig));
    EXPECT_TRUE(ended.child_done);
    EXPECT_TRUE(fs::exists(dir_ + "/pacman.saw-int"));
    EXPECT_FALSE(fs::exists(dir_ + "/pacman.saw-term"));
    EXPECT_FALSE(fs::exists(dir_ + "/pacman.saw-hup"));
    EXPECT_EQ(ended.status, 128 + sig);
    EXPECT_EQ(Calls(), Words{}) << "flatpak must not be asked after a stop";
  }
}

// Ctrl-C while the first name is looked up: the loop stops before the next
// name, which is not even checked.
TEST_F(Interrupt, NoFurtherNameIsCheckedAfterAStop) {
  Script("pacman", Stubborn("pacman", 1));
  Ended ended = Interrupted({"install", "a", "B@D"}, "pacman");
  EXPECT_EQ(ended.status, 130);
  EXPECT_EQ(ended.err, "");
}

// The same during a flatpak install under the progress bar: flatpak gets
// the signal, writes on into its pipe, which kel keeps reading, and the
// next name is not handled.
TEST_F(Interrupt, TerminateDuringAProgressBarLetsFlatpakWriteOn) {
  for (int sig : {SIGTERM, SIGHUP}) {
    Renew();
    WriteFile("paint.row", kPaintRow);
    const std::string after =
        "i=0\n"
        "while [ $i -le 200 ]; do\n"
        "  printf 'Installing 1/1 %d%%\\n' $((i / 2)) || : > \"$FAKE_TOOLS_DIR/write.failed\"\n"
        "  i=$((i + 1))\n"
        "done\n";
    std::string body = Stubborn("flatpak", 0, "printf 'Installing 1/1 5%%\\n'\n");
    body.insert(body.find(": > \"$FAKE_TOOLS_DIR/flatpak.finished\""), after);
    Script("flatpak", FlatpakScript(body));
    Ended ended = Interrupted({"install", "paint", "zlite"}, "flatpak", sig);
    EXPECT_TRUE(ended.child_done) << "flatpak did not finish; a closed pipe ends it";
    EXPECT_FALSE(fs::exists(dir_ + "/write.failed"));
    EXPECT_TRUE(fs::exists(dir_ + "/flatpak.saw-" + std::string(sig == SIGTERM ? "term" : "hup")));
    EXPECT_EQ(ended.status, 128 + sig);
    EXPECT_NE(ended.err.find("[------------------------] 100%\n"), std::string::npos) << ended.err;
    EXPECT_EQ(ReadFile("flatpak.args"), "install -y -- flathub org.kel.Paint\n");
    EXPECT_EQ(Calls(), (Words{"pacman -Si -- paint", "pacman -Sg -- paint"}));
  }
}

// pacman ends at Ctrl-C, but a helper it started in the background still
// holds its output: kel stops reading at once instead of waiting for the
// helper, and ends it, so that it does not outlive kel.
TEST_F(Interrupt, AHelperHoldingThePipeDoesNotKeepKelWaiting) {
  Script("pacman",
         "(/bin/sleep 20; : > \"$FAKE_TOOLS_DIR/helper.finished\") &\n"
         "echo $! > \"$FAKE_TOOLS_DIR/helper.pid\"\n"
         "printf 'core/zlite 1.0-1\\n'\n"
         ": > \"$FAKE_TOOLS_DIR/pacman.started\"\n"
         "exec /bin/sleep 5\n");
  Ended ended = Interrupted({"search", "zlite"}, "pacman");
  const bool helper_done = fs::exists(dir_ + "/helper.finished");
  const std::string helper = ReadFile("helper.pid");
  ASSERT_FALSE(helper.empty());
  const bool helper_left = ::kill(std::stoi(helper), 0) == 0;
  if (helper_left) ::kill(std::stoi(helper), SIGKILL);
  EXPECT_FALSE(helper_done) << "kel waited for the helper to end";
  EXPECT_FALSE(helper_left) << "the helper outlived kel";
  EXPECT_EQ(ended.status, 130);
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(Calls(), Words{});
}

// Between children nothing of kel's catches a terminate or hang-up: at the
// install prompt, which waits for the user and runs no program, the signal
// ends kel as it ends any program.
TEST_F(Interrupt, WithoutAChildTheSignalsEndKel) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    Renew();
    Tool("pacman").On({"-Si", "--", "paint"}, {});
    WriteFile("paint.row", kPaintRow);
    Script("flatpak", FlatpakScript("exit 0"));
    Env("KEL_PREFER", "ask");
    const std::string fifo = dir_ + "/stdin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open and never written: kel waits at the prompt.
    const int keep = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    wrapper_ = {"/bin/sh", "-c", "exec \"$@\" <\"$0\" >\"$0.out\"", fifo};
    const pid_t pid = Start({"install", "paint"});
    wrapper_.clear();
    bool prompted = false;
    for (int i = 0; i < 1000 && !prompted; ++i, ::usleep(10000)) {
      prompted = ReadFile("stdin.out").ends_with("Install from? [s/f]: ");
    }
    EXPECT_TRUE(prompted) << ReadFile("stdin.out");
    ::kill(pid, sig);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(keep);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ", status " << status;
  }
}

}  // namespace
}  // namespace kel::testing
