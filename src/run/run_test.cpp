/*
 * Exercises Real's Capture, Run and RunBar, and LookPath, by running small shell scripts written
 * into a temporary bin directory that RealTest makes the whole PATH. Redirect swaps one of the
 * process's own descriptors 0, 1 or 2 for a file, so a test can feed a child's stdin or read what
 * it wrote on the process's streams, and then restore the descriptor. Each RealTest restores PATH
 * and the working directory in TearDown and checks there that no child is left unreaped. The last
 * test checks that Output keeps its bytes in place as it grows, moves and is copied.
 */
#include "run/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "error/error.h"
#include "progress/progress.h"

#include "temp_dir.h"

namespace kel::run {
namespace {

namespace fs = std::filesystem;

// Binary mode, so the bytes come back unchanged, zero bytes included.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Maps an absent error to "(none)", so that one string comparison covers both success and each
// failure message.
std::string Message(const error::Err& err) { return err ? err->message : "(none)"; }

// Points one of the process's standard descriptors at a file for a while,
// so a test sees what a child read or wrote there.
class Redirect {
 public:
  // Flushes C stdio first, so that anything already buffered goes to the old target and not into
  // the file. Then it truncates the file, writes input into it, and saves a copy of the descriptor
  // so that Finish can put it back.
  Redirect(int fd, std::string path, const std::string& input = "") : fd_(fd), path_(std::move(path)) {
    std::fflush(nullptr);
    std::ofstream(path_, std::ios::binary) << input;
    saved_ = ::dup(fd_);
    // Read-write, so the same file can serve as stdin (its input is read from offset 0) or as
    // stdout or stderr. The temporary descriptor is close-on-exec and closed after dup2; the
    // dup2'd slot itself is inherited by children.
    const int file = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ::dup2(file, fd_);
    ::close(file);
  }
  // Finish is safe to call again: a second call finds saved_ at -1 and only reads the file.
  ~Redirect() { Finish(); }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

  // Puts the descriptor back and returns what the file holds.
  std::string Finish() {
    // Flushes before restoring, so that stdio text written while redirected lands in the file.
    std::fflush(nullptr);
    if (saved_ >= 0) {
      ::dup2(saved_, fd_);
      ::close(saved_);
      saved_ = -1;
    }
    // Reads the file only after the descriptor is back, so the result holds everything written
    // while redirected.
    return Slurp(path_);
  }

 private:
  int fd_;
  std::string path_;
  // -1 once the descriptor is restored.
  int saved_ = -1;
};

// Real children, started from a temporary directory whose bin/ is the
// whole PATH.
class RealTest : public ::testing::Test {
 protected:
  // With PATH set to bin_ alone, a program is found only if a test wrote it there with Script or
  // Write; any other name is reported missing.
  void SetUp() override {
    ASSERT_TRUE(tmp_.Create("run"));
    dir_ = tmp_.Path();
    bin_ = dir_ + "/bin";
    fs::create_directory(bin_);
    // When PATH is unset, saved_path_ stays empty, and TearDown unsets PATH again instead of
    // setting it.
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    saved_cwd_ = fs::current_path();
    ::setenv("PATH", bin_.c_str(), 1);
  }

  // Restores PATH and the working directory even when a test changed both.
  void TearDown() override {
    if (saved_path_) {
      ::setenv("PATH", saved_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    fs::current_path(saved_cwd_);
    tmp_.Cleanup();
    // Every child was waited for, so none is left to reap.
    const pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
    // Saves errno right after waitpid, before the EXPECT macros can change it. waitpid(-1,
    // WNOHANG) gives -1 with ECHILD only when the process has no child at all; a running child
    // gives 0 and an unreaped one its pid.
    const int wait_errno = errno;
    EXPECT_EQ(reaped, -1);
    EXPECT_EQ(wait_errno, ECHILD);
  }

  // chmod runs after the write, so the file's mode is the one asked for, whatever mode ofstream
  // created it with. The default 0755 makes the file executable.
  std::string Write(const std::string& dir, const std::string& name, const std::string& body, mode_t mode = 0755) {
    fs::create_directories(dir);
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << body;
    ::chmod(path.c_str(), mode);
    return path;
  }

  // The shebang lets posix_spawn run the body; a file without one fails as the "garbage" case
  // below shows.
  std::string Script(const std::string& name, const std::string& body) {
    return Write(bin_, name, "#!/bin/sh\n" + body + "\n");
  }

  Real real_;
  kel::testing::ScopedTempDir tmp_;
  std::string dir_;
  std::string bin_;
  std::optional<std::string> saved_path_;
  fs::path saved_cwd_;
};

// Each candidate is a directory holding "tool". plain's copy is not executable and dirs/tool is a
// directory, so both are skipped. rel is reached only through a relative entry, since the working
// directory becomes dir_.
TEST_F(RealTest, LookPathFollowsPathOrderAndRefusesRelativeMatches) {
  Write(dir_ + "/plain", "tool", "#!/bin/sh\n", 0644);
  fs::create_directories(dir_ + "/dirs/tool");
  Write(dir_ + "/first", "tool", "#!/bin/sh\n");
  Write(dir_ + "/second", "tool", "#!/bin/sh\n");
  Write(dir_ + "/rel", "tool", "#!/bin/sh\n");
  fs::current_path(dir_);
  const std::string refused = "exec: \"tool\": cannot run executable found relative to current directory";
  const std::string missing = "exec: \"tool\": executable file not found in $PATH";
  struct Case {
    std::optional<std::string> path;  // PATH, with @ for the test directory; nullopt unsets it
    std::string want_value;
    std::string want_err;
  };
  const Case cases[] = {
      {"@/plain:@/dirs:@/first:@/second", "@/first/tool", "(none)"},
      {"@/first/:@/second", "@/first/tool", "(none)"},
      {"@/first:rel", "@/first/tool", "(none)"},
      {"@/plain:rel:@/first", "", refused},
      {"@/nowhere:./rel", "", refused},
      {"@/bin:", "", missing},
      {"@/plain", "", missing},
      {"", "", missing},
      {std::nullopt, "", missing},
  };
  // Replaces every @ with dir_ and resumes after the inserted text, so an @ inside dir_ itself is
  // never expanded again; for example "@/first:@/second" gets two replacements.
  const auto expand = [&](std::string s) {
    for (std::size_t at = 0; (at = s.find('@', at)) != std::string::npos; at += dir_.size()) s.replace(at, 1, dir_);
    return s;
  };
  // "@/plain:rel:@/first" is refused because the relative match comes first and stops the search.
  // "@/bin:" ends in an empty entry, which means dir_, where no file named tool exists, so the
  // result is missing rather than refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.value_or("(unset)"));
    if (c.path) {
      ::setenv("PATH", expand(*c.path).c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    const error::Outcome<std::string> found = LookPath("tool");
    EXPECT_EQ(found.value, expand(c.want_value));
    EXPECT_EQ(Message(found.err), c.want_err);
  }

  // An empty entry stands for the current directory.
  fs::current_path(dir_ + "/rel");
  // With the working directory at rel, each of these PATHs has an empty entry standing for ".";
  // each reaches ./tool, and each is refused because "." does not start with a slash.
  for (const char* path : {":", "/nowhere::/nowhere", "/nowhere:"}) {
    SCOPED_TRACE(path);
    ::setenv("PATH", path, 1);
    EXPECT_EQ(Message(LookPath("tool").err), refused);
  }

  ::unsetenv("PATH");
  // A name with a slash skips the search altogether: it is returned as given, with PATH unset and
  // no such file present.
  const error::Outcome<std::string> direct = LookPath("./no/such/tool");
  EXPECT_EQ(direct.value, "./no/such/tool");
  EXPECT_FALSE(direct.err);
}

// Each program runs twice, once captured and once on the process's stdout through Redirect; both
// ways must report the same text and the same ending. "killed" never prints "after". "garbage" is
// executable but has no shebang, so spawning it fails. "absent" is not in bin.
TEST_F(RealTest, CaptureAndRunReportHowTheChildEnded) {
  Script("ok", "echo fine");
  Script("three", "echo partial\nexit 3");
  Script("killed", "echo before\nkill -KILL $$\necho after");
  Script("terminated", "kill -TERM $$");
  const std::string garbage = Write(bin_, "garbage", "this is no program\n");
  struct Case {
    std::string program;
    std::string want_text;
    std::string want_err;
  };
  const Case cases[] = {
      {"ok", "fine\n", "(none)"},
      {"three", "partial\n", "exit status 3"},
      {"killed", "before\n", "signal: killed"},
      {"terminated", "", "signal: terminated"},
      {"garbage", "", "fork/exec " + garbage + ": exec format error"},
      {"absent", "", "exec: \"absent\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const Captured captured = real_.Capture(c.program, {});
    EXPECT_EQ(captured.out, c.want_text);
    EXPECT_EQ(Message(captured.failure), c.want_err);

    Redirect out(1, dir_ + "/out");
    const error::Err ran = real_.Run(c.program, {}).failure;
    EXPECT_EQ(out.Finish(), c.want_text);
    EXPECT_EQ(Message(ran), c.want_err);
  }
}

TEST_F(RealTest, CoreDumpIsReportedWhenTheSystemWroteOne) {
  // ulimit -c unlimited lifts the core size limit in the script; its error output goes to
  // /dev/null, so a refusal stays quiet.
  Script("crash", "ulimit -c unlimited 2>/dev/null\nkill -ABRT $$");
  fs::current_path(dir_);
  const error::Err ran = real_.Run("crash", {}).failure;
  // Where the core goes is the system's choice; with a plain file name it
  // lands here, and then the status must say so.
  bool dumped = false;
  // The working directory is dir_, so a core written under a plain file name would appear here.
  for (const auto& entry : fs::directory_iterator(dir_)) dumped |= entry.path().filename().string().starts_with("core");
  if (dumped) {
    EXPECT_EQ(Message(ran), "signal: aborted (core dumped)");
  } else {
    EXPECT_TRUE(Message(ran) == "signal: aborted" || Message(ran) == "signal: aborted (core dumped)") << Message(ran);
  }
}

// The marker file exists only if the script ever ran, so its absence proves that none of the three
// calls started it.
TEST_F(RealTest, RelativeMatchIsNeverStarted) {
  const std::string marker = dir_ + "/ran";
  Write(dir_ + "/rel", "tool", "#!/bin/sh\n/bin/touch " + marker + "\n");
  const struct {
    std::string path;
    std::string cwd;
  } cases[] = {{"rel", dir_}, {":", dir_ + "/rel"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::current_path(c.cwd);
    ::setenv("PATH", c.path.c_str(), 1);
    EXPECT_EQ(Message(real_.Capture("tool", {}).failure),
              "exec: \"tool\": cannot run executable found relative to current directory");
    EXPECT_TRUE(real_.Run("tool", {}).failure.has_value());
    EXPECT_TRUE(real_.RunBar("", "tool", {}).failure.has_value());
    EXPECT_FALSE(fs::exists(marker));
  }
}

// The script prints each argument in brackets on its own line. Spaces, quotes, a leading dash,
// "--", an empty word, $HOME, * and a tab all arrive intact, because the words reach the child as
// argv with no shell re-reading them.
TEST_F(RealTest, ArgumentsArriveAsSeparateUnchangedWords) {
  Script("words", "for a; do printf '[%s]\\n' \"$a\"; done");
  const Captured captured =
      real_.Capture("words", {"two words", "it's \"quoted\"", "-x", "--", "", "$HOME *", "tab\there"});
  EXPECT_FALSE(captured.failure);
  EXPECT_EQ(captured.out, "[two words]\n[it's \"quoted\"]\n[-x]\n[--]\n[]\n[$HOME *]\n[tab\there]\n");
}

TEST_F(RealTest, CaptureReturnsStdoutByteForByte) {
  std::string bytes;
  // The values i*7%256 run through every byte value, zeros included, across 3 MiB: many times
  // ReadAll's 64 KiB step.
  for (int i = 0; i < 3 * 1024 * 1024; ++i) bytes += static_cast<char>(i * 7 % 256);
  const std::string data = Write(dir_, "data", bytes, 0644);
  Script("dump", "exec /bin/cat " + data);
  const Captured captured = real_.Capture("dump", {});
  EXPECT_FALSE(captured.failure);
  // Compares with == rather than EXPECT_EQ, so a failure prints only the size and not megabytes of
  // bytes.
  EXPECT_TRUE(captured.out == bytes) << "got " << captured.out.Size() << " bytes";
}

TEST_F(RealTest, CaptureKeepsStderrApartWithoutStalling) {
  Script("chatty", "echo first >&2\necho out\necho last >&2\nexit 3");
  // With stderr redirected to a file, an empty file proves that none of the child's error text
  // reached the process's own stderr.
  Redirect quiet(2, dir_ + "/quiet");
  const Captured said = real_.Capture("chatty", {});
  EXPECT_EQ(quiet.Finish(), "");
  EXPECT_EQ(said.out, "out\n");
  EXPECT_EQ(said.errors, "first\nlast\n");
  EXPECT_EQ(Message(said.failure), "exit status 3");

  // A flood on the error stream neither stalls the child nor fills kel's
  // memory: its head and its newest tail are kept.
  Script("noisy", "echo head >&2\n/usr/bin/head -c 4194304 /dev/zero >&2\necho tail >&2");
  Redirect err(2, dir_ + "/err");
  const Captured captured = real_.Capture("noisy", {});
  EXPECT_EQ(err.Finish(), "");
  EXPECT_EQ(captured.out, "");
  EXPECT_FALSE(captured.failure) << Message(captured.failure);
  EXPECT_LE(captured.errors.size(), 256u * 1024);
  EXPECT_TRUE(captured.errors.starts_with("head\n"));
  EXPECT_TRUE(captured.errors.ends_with("tail\n"));
}

// not_found is set only when the lookup fails; a program that starts and exits 1 leaves it false.
TEST_F(RealTest, AMissingProgramIsToldApart) {
  EXPECT_TRUE(real_.Capture("no-such-tool", {}).not_found);
  EXPECT_TRUE(real_.Run("no-such-tool", {}).not_found);
  Script("failing", "exit 1");
  EXPECT_FALSE(real_.Capture("failing", {}).not_found);
}

TEST_F(RealTest, CaptureGivesTheChildAnEmptyStdin) {
  Script("reader", "/bin/cat\necho end");
  // The process's stdin holds text, yet the captured cat sees none of it, because Capture wires
  // the child's stdin to the null device: cat ends at once and only "end" is printed.
  Redirect in(0, dir_ + "/in", "typed at the terminal\n");
  const Captured captured = real_.Capture("reader", {});
  EXPECT_EQ(captured.out, "end\n");
  EXPECT_FALSE(captured.failure);
}

TEST_F(RealTest, OnlyInheritableDescriptorsReachTheChild) {
  const std::string held = Write(dir_, "held", "", 0644);
  // Opened without O_CLOEXEC, so this descriptor must show up in the child's /proc/self/fd
  // listing.
  const int fd = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Script("fds", "exec /bin/ls -l /proc/self/fd");
  const Captured captured = real_.Capture("fds", {});
  ::close(fd);
  ASSERT_FALSE(captured.failure);
  const std::string out(captured.out.View());
  EXPECT_NE(out.find("-> " + held), std::string::npos) << out;
  // Any other descriptor of the output pipe would show the same inode.
  const std::size_t at = out.find(" 1 -> pipe:[");
  ASSERT_NE(at, std::string::npos) << out;
  // Skips " 1 -> ", so pipe holds "pipe:[inode]" and its closing bracket. Exactly one match means
  // ls's stdout is the only descriptor on the output pipe it has; the pipe2 descriptors themselves
  // did not leak.
  const std::size_t start = at + 6;
  const std::string pipe = out.substr(start, out.find(']', start) - start + 1);
  std::size_t count = 0;
  for (std::size_t pos = 0; (pos = out.find(pipe, pos)) != std::string::npos; pos += pipe.size()) ++count;
  EXPECT_EQ(count, 1u) << out;
}

TEST_F(RealTest, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  Script("signals", "exec /bin/grep -E '^Sig(Blk|Ign)' /proc/self/status");
  struct sigaction ignore {
  }, fallback{}, saved[4];
  ignore.sa_handler = SIG_IGN;
  // SIGPIPE and SIGINT are set to ignored, SIGHUP and SIGQUIT to default; saved keeps the old
  // actions for restoring.
  fallback.sa_handler = SIG_DFL;
  const int sigs[] = {SIGPIPE, SIGINT, SIGHUP, SIGQUIT};
  for (int i = 0; i < 4; ++i)
    ::sigaction(sigs[i], sigs[i] == SIGHUP || sigs[i] == SIGQUIT ? &fallback : &ignore, &saved[i]);
  // Blocking SIGTERM in the process checks that the child starts with an empty mask anyway.
  sigset_t blocked, saved_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &blocked, &saved_mask);

  const Captured captured = real_.Capture("signals", {});

  ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  for (int i = 0; i < 4; ++i) ::sigaction(sigs[i], &saved[i], nullptr);
  ASSERT_FALSE(captured.failure);
  const std::string blocked_line = "SigBlk:\t0000000000000000\n";
  const std::string out(captured.out.View());
  ASSERT_EQ(out.substr(0, blocked_line.size()), blocked_line);
  const std::string ignored_line = out.substr(blocked_line.size());
  ASSERT_EQ(ignored_line.substr(0, 8), "SigIgn:\t");
  // Signals above 31 are the C library's own; it keeps them ignored itself.
  const unsigned long long ignored = std::stoull(ignored_line.substr(8), nullptr, 16) & 0x7fffffffull;
  // A deliberately ignored interrupt is passed on; an ignored SIGPIPE is not.
  EXPECT_EQ(ignored, 1ull << (SIGINT - 1)) << ignored_line;
}

TEST_F(RealTest, RunAttachesTheProcessStreamsAfterFlushingOurs) {
  Script("echoes", "/bin/cat\necho to-err >&2\nexit 1");
  Redirect in(0, dir_ + "/in", "typed at the terminal\n");
  Redirect out(1, dir_ + "/out");
  Redirect err(2, dir_ + "/err");
  // Both lines sit in buffers when Run is called, one in the C++ stream and one in C stdio; the
  // expected order shows they were flushed before the child wrote.
  std::cout << "kel first\n";
  std::fputs("stdio first\n", stdout);
  const error::Err ran = real_.Run("echoes", {}).failure;
  EXPECT_EQ(err.Finish(), "to-err\n");
  EXPECT_EQ(out.Finish(), "kel first\nstdio first\ntyped at the terminal\n");
  EXPECT_EQ(Message(ran), "exit status 1");
}

TEST_F(RealTest, RunBarDrawsTheChildsProgressOnStderr) {
  // The script reads a line from the process's stdin, which RunBar leaves to the child, and echoes
  // it on stderr before any progress line.
  Script("installer",
         "read answer\n"
         "echo \"got $answer\" >&2\n"
         "echo 'Installing 1/1 10%'\n"
         "echo 'Installing 1/1 50%'\n"
         "echo 'Installing 1/1 50%'");
  Redirect in(0, dir_ + "/in", "yes\n");
  Redirect err(2, dir_ + "/err");
  const error::Err ran = real_.RunBar("org.example.App", "installer", {}).failure;
  const std::string drawn = err.Finish();
  EXPECT_FALSE(ran) << Message(ran);
  // The label padded to its 28 columns, a space, then the bar.
  const std::string label = "org.example.App              ";
  // flatpak ended well, so the item it left at 50% is done.
  EXPECT_EQ(drawn, "got yes\n\r" + label + progress::Bar(10, 24) + "\r" + label + progress::Bar(50, 24) + "\r" + label +
                       progress::Bar(100, 24) + "\n");
}

TEST_F(RealTest, RunBarStartsTheChildsErrorsOnALineOfTheirOwn) {
  // The sleeps let each write arrive by itself, so the error comes while the 10% bar line is open.
  Script("failing",
         "echo 'Installing 1/1 10%'\n"
         "/bin/sleep 0.2\n"
         "echo 'error: Failed to install org.example.App' >&2\n"
         "/bin/sleep 0.2\n"
         "echo 'Installing 1/1 38%'\n"
         "exit 1");
  Redirect err(2, dir_ + "/err");
  const error::Err ran = real_.RunBar("org.example.App", "failing", {}).failure;
  const std::string label = "org.example.App              ";
  // The error starts a new line after the open bar and is followed by a fresh "\r" redraw; since
  // the child exited 1, the last bar stays at 38%.
  EXPECT_EQ(err.Finish(), "\r" + label + progress::Bar(10, 24) + "\nerror: Failed to install org.example.App\n\r" +
                              label + progress::Bar(38, 24) + "\n");
  EXPECT_EQ(Message(ran), "exit status 1");
}

TEST_F(RealTest, RunBarPrefersTheChildsFailureToARenderError) {
  // Over a million zero bytes with no line feed, which the bar renderer reports as an error.
  const std::string too_long = "/usr/bin/head -c 1100000 /dev/zero\n";
  Script("long-ok", too_long + "exit 0");
  Script("long-fail", too_long + "exit 4");
  Script("quiet-fail", "echo no progress here\nexit 5");
  Script("killed", "kill -KILL $$");
  struct Case {
    std::string program;
    std::optional<std::string> want_err;  // nullopt: any error
  };
  // Where the child failed, its status is reported instead of the render error; long-ok exits 0,
  // so its only failure is the render error. None of these cases draws anything on stderr.
  const Case cases[] = {
      {"long-fail", "exit status 4"}, {"quiet-fail", "exit status 5"},
      {"killed", "signal: killed"},   {"absent", "exec: \"absent\": executable file not found in $PATH"},
      {"long-ok", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Redirect err(2, dir_ + "/err");
    const error::Err ran = real_.RunBar("label", c.program, {}).failure;
    EXPECT_EQ(err.Finish(), "");
    ASSERT_TRUE(ran.has_value());
    if (c.want_err) {
      EXPECT_EQ(ran->message, *c.want_err);
    }
  }
}

// Children whose output kel reads speak C, whatever the user's language;
// pacman on the terminal speaks the user's.
TEST_F(RealTest, OnlyChildrenOnTheTerminalKeepTheUsersLanguage) {
  const std::string report = dir_ + "/locale";
  // ${NAME-unset} tells an unset variable from an empty one. Capture, RunBar and Run each append
  // one line, in that order.
  Script("locale",
         "printf '%s|%s|%s|%s\\n' \"${LC_ALL-unset}\" \"${LANGUAGE-unset}\" \"$LANG\" \"$LC_MESSAGES\" >> " + report);
  const char* names[] = {"LC_ALL", "LANGUAGE", "LANG", "LC_MESSAGES"};
  std::optional<std::string> saved[4];
  for (int i = 0; i < 4; ++i) {
    if (const char* value = std::getenv(names[i])) saved[i] = value;
  }
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  ::setenv("LANGUAGE", "de:en", 1);
  ::setenv("LANG", "de_DE.UTF-8", 1);
  ::setenv("LC_MESSAGES", "de_DE.UTF-8", 1);

  EXPECT_FALSE(real_.Capture("locale", {}).failure);
  EXPECT_FALSE(real_.RunBar("", "locale", {}).failure);
  EXPECT_FALSE(real_.Run("locale", {}).failure);

  // The environment is restored before the check, so a mismatch does not leave the German settings
  // behind for later tests.
  for (int i = 0; i < 4; ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  // The readable environment sets LC_ALL to C.UTF-8 and drops LANGUAGE but passes LANG and
  // LC_MESSAGES; Run keeps the user's environment whole.
  EXPECT_EQ(Slurp(report),
            "C.UTF-8|unset|de_DE.UTF-8|de_DE.UTF-8\n"
            "C.UTF-8|unset|de_DE.UTF-8|de_DE.UTF-8\n"
            "de_DE.UTF-8|de:en|de_DE.UTF-8|de_DE.UTF-8\n");
}

// pacman cuts its descriptions to COLUMNS even on a pipe.
TEST_F(RealTest, ChildrenWhoseOutputKelReadsGetNoTerminalSize) {
  const std::string report = dir_ + "/size";
  Script("size", "printf '%s|%s\\n' \"${COLUMNS-unset}\" \"${LINES-unset}\" >> " + report);
  ::setenv("COLUMNS", "40", 1);
  ::setenv("LINES", "20", 1);
  EXPECT_FALSE(real_.Capture("size", {}).failure);
  EXPECT_FALSE(real_.RunBar("", "size", {}).failure);
  EXPECT_FALSE(real_.Run("size", {}).failure);
  ::unsetenv("COLUMNS");
  ::unsetenv("LINES");
  // Capture and RunBar drop COLUMNS and LINES; Run passes them through.
  EXPECT_EQ(Slurp(report), "unset|unset\nunset|unset\n40|20\n");
}

// An output keeps its bytes in place, whatever size it grows to and
// wherever it moves, so that views into it stay good.
TEST(Output, GrowsAndMovesWithItsBytesInPlace) {
  // Bytes of a period that no step of the reads below shares.
  std::string pattern(251, '\0');
  // 251 is prime, so no read step lines up with the pattern's period.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7);
  const auto holds_pattern = [&](std::string_view got, std::size_t size) {
    if (got.size() != size) return false;
    // Compares one period at a time; the last compare takes only size - at bytes of the pattern.
    for (std::size_t at = 0; at < size; at += pattern.size()) {
      if (got.substr(at, pattern.size()) != std::string_view(pattern).substr(0, size - at)) return false;
    }
    return true;
  };
  // On the heap, past it, and past the first mapping of 64 MiB.
  for (std::size_t size : {std::size_t{0}, std::size_t{15}, std::size_t{300 * 1024}, std::size_t{65 << 20}}) {
    Output out;
    for (std::size_t at = 0; at < size;) {
      // Reads of odd sizes, as a pipe gives them.
      const std::size_t step = std::min<std::size_t>(size - at, 40000 + at % 977);
      char* room = out.Room(step);
      for (std::size_t i = 0; i < step; ++i) room[i] = pattern[(at + i) % pattern.size()];
      out.Grew(step);
      at += step;
    }
    ASSERT_TRUE(holds_pattern(out, size)) << size;
    const std::string_view view = out;
    Output moved(std::move(out));
    // The moved-to output points at the same bytes, so views taken earlier stay valid.
    EXPECT_EQ(moved.Data(), view.data()) << size;
    Output assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.View(), view) << size;
    // Copies are checked only up to 1 MiB; the 65 MiB output is only moved.
    if (size > (1 << 20)) continue;
    const Output copy(assigned);
    EXPECT_TRUE(holds_pattern(copy, size)) << size;
    // A non-empty copy owns separate memory.
    EXPECT_TRUE(size == 0 || copy.Data() != assigned.Data()) << size;
    // half is taken as a separate string first, since the assignment below replaces the very bytes
    // the view points into; for size 15 it is the last 8 bytes.
    const std::string half(assigned.View().substr(size / 2));
    assigned = assigned.View().substr(size / 2);
    EXPECT_TRUE(assigned == half) << size;
  }
}

}  // namespace
}  // namespace kel::run
