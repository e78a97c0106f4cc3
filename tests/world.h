// A world for driving the real kel binary: a temporary directory whose bin/
// is the whole PATH, fake outside tools that print what a test tells them
// and log how they were called, and a home directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "call_log.h"
#include "temp_dir.h"
#include "text/text.h"

namespace kel::testing {

// What a fake tool does when its rule matches.
struct Reply {
  std::string out;          // written to stdout
  std::string err;          // written to stderr
  int status = 0;           // exit status
  bool reads_line = false;  // reads one line of stdin (byte by byte) and logs it
};

class Fake {
 public:
  Fake(std::string dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}
  // Replies to exactly these arguments; earlier rules win.
  Fake& On(const Words& args, const Reply& reply);
  // Replies to every call whose first argument is word, when no rule for
  // exact arguments matches.
  Fake& OnFirst(const std::string& word, const Reply& reply);
  // Replies to any call that no rule matches (default: nothing, status 0).
  Fake& Otherwise(const Reply& reply);

 private:
  void Write(const std::string& stem, const Reply& reply, const Words* args, const std::string* first = nullptr);
  std::string dir_;
  std::string name_;
  int rules_ = 0;
};

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// A pacman.conf that the audit before install and update warns about, and
// the warnings it draws.
extern const std::string kWeakPacmanConf;
extern const std::string kWeakPacmanConfWarnings;

// What kel mirror --help prints, and what follows a mirror subcommand that
// kel does not know on the error stream.
extern const std::string kMirrorUsage;

class World : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts a fake tool of this name on PATH. "sudo" logs itself and then runs
  // the rest of its arguments; any other name follows its rules.
  Fake& Tool(const std::string& name);
  // Starts over in a new, empty world, for tests that walk a table of cases.
  void Renew() {
    TearDown();
    SetUp();
  }
  // Sets (or with nullopt removes) a variable of kel's environment.
  void Env(const std::string& name, std::optional<std::string> value);
  // Runs build/kel with args and the given standard input.
  Outcome Kel(const Words& args, const std::string& input = "");
  // Starts build/kel with args and returns at once, as the leader of a
  // process group of its own (as a shell starts a job), its standard streams
  // on the null device or its standard error on err_fd; the caller waits for
  // the process.
  pid_t Start(const Words& args, int err_fd = -1);
  // Puts a shell script of this name on PATH, for tools whose timing or
  // signals matter; FAKE_TOOLS_DIR is the world's root, and only the shell's
  // builtins and programs named by full path are at hand.
  void Script(const std::string& name, const std::string& body);
  // Waits up to ten seconds for a file of the world to appear.
  bool AwaitFile(const std::string& relative) const;
  // The calls of the fake tools so far, one string each: the program name and
  // its arguments joined by spaces, a word quoted when it is empty or holds
  // anything but plain characters. A line read from stdin appears as
  // "NAME:stdin LINE". A fake's full path, as kel hands it to sudo or
  // fakeroot, shows as its name.
  Words Calls() const;

  // Makes later Kel calls see bytes as /etc/pacman.conf: kel runs in a
  // private mount namespace in which the world's own copy is mounted there,
  // so the machine's file is neither read nor written. Returns why that is
  // not possible here (and runs kel directly again), or "".
  std::string PacmanConf(const std::string& bytes);

  std::string WriteFile(const std::string& relative, const std::string& bytes);
  std::string ReadFile(const std::string& relative) const;

  // When set, kel's standard output goes to this file instead of a pipe.
  std::string stdout_to_;
  // When set, kel starts with its standard output closed (`>&-`).
  bool close_stdout_ = false;
  // Which of kel's streams is a terminal (a pseudo-terminal in raw mode,
  // read into out or err as a pipe would be).
  enum class Tty { kNone, kOut, kErr };
  Tty tty_ = Tty::kNone;
  // When set, kel starts through these words (a full path first) after the
  // launcher, for example setpriv to run it as an unprivileged user.
  Words wrapper_;

  std::string dir_;   // the world's root
  std::string bin_;   // the whole PATH
  std::string home_;  // HOME

 private:
  // Runs argv (a full path first) with kel's environment and the given stdin.
  Outcome Launch(const Words& argv, const std::string& input);
  // kel's environment as NAME=VALUE words.
  Words Environment() const;

  ScopedTempDir tmp_;
  // Words that start kel in place of its bare path (see PacmanConf).
  Words launcher_;
  std::map<std::string, Fake> fakes_;
  std::map<std::string, std::string> env_;
};

}  // namespace kel::testing
