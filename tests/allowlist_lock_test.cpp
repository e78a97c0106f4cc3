// Several kels editing one allowlist at once: add and remove take turns on a
// lock of the allowlist's directory, so that no change is lost; a kel that
// must wait says so once; Ctrl-C ends the wait with nothing changed; a
// killed holder leaves nothing that stands in the way; list and show never
// wait.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "allowlist_entries.h"
#include "text/text.h"
#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kHeader = "# Packages that CI builds into [aur-mirror].\napiVersion: v1\nspec:\n  packages:\n";

class AllowlistLock : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    path_ = dir_ + "/gitops/allowlist.yaml";
    Env("KEL_ALLOWLIST", path_);
    WriteFile("gitops/allowlist.yaml", kHeader + Entry("foo", "explicit") + Entry("hold", "explicit"));
    Resolver(0);
  }

  // An aur that prints the names it is given after a pause of this many
  // seconds. For the name hold it first creates hold-started and then waits
  // until hold-release exists, so that the kel that runs it keeps whatever
  // it holds for as long as a test likes.
  void Resolver(double pause) {
    const std::string script =
        "#!/bin/sh\n"
        "while [ \"$1\" != -- ]; do shift; done; shift\n" +
        (pause > 0 ? "/bin/sleep " + std::to_string(pause) + "\n" : "") +
        "for name; do\n"
        "  if [ \"$name\" = hold ]; then\n"
        "    echo $$ > '" +
        dir_ +
        "/hold-started'\n"
        "    i=0\n"
        "    while [ ! -e '" +
        dir_ +
        "/hold-release' ] && [ $i -lt 3000 ]; do\n"
        "      /bin/sleep 0.01; i=$((i + 1))\n"
        "    done\n"
        "  fi\n"
        "  echo \"$name\"\n"
        "done\n";
    WriteFile("bin/aur", script);
    fs::permissions(bin_ + "/aur", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  }

  // Starts kel mirror remove hold and returns once it holds the lock: its
  // resolver has started.
  pid_t StartHolder() {
    const pid_t pid = Start({"mirror", "remove", "hold"});
    EXPECT_TRUE(WaitFor("hold-started")) << "the holder's resolver never started";
    return pid;
  }
  void Release() { WriteFile("hold-release", ""); }

  // Starts kel with its error stream in the file `err` of the world.
  pid_t StartLogged(const Words& args, const std::string& err) {
    wrapper_ = {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", dir_ + "/" + err};
    const pid_t pid = Start(args);
    wrapper_.clear();
    return pid;
  }

  // Waits (up to a minute, so that a broken kel fails instead of hanging)
  // until the file exists and holds `text`.
  bool WaitFor(const std::string& file, const std::string& text = "") {
    for (int i = 0; i < 6000; ++i) {
      if (fs::exists(dir_ + "/" + file) && ReadFile(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static int ExitStatus(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string List() { return Kel({"mirror", "list"}).out; }

  // Runs every argument list as a kel of its own, all at once.
  std::vector<Outcome> Together(const std::vector<Words>& runs) {
    std::vector<Outcome> outcomes(runs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs.size(); ++i) threads.emplace_back([&, i] { outcomes[i] = Kel(runs[i]); });
    for (std::thread& t : threads) t.join();
    return outcomes;
  }

  std::string Waiting() const { return "kel: waiting for another kel to finish editing " + path_ + "\n"; }

  std::string path_;
};

TEST_F(AllowlistLock, FortyAddsAllLandExactlyOnce) {
  Resolver(0.2);
  std::vector<Words> runs;
  std::vector<std::string> names{"foo", "hold"};
  for (int i = 0; i < 40; ++i) {
    runs.push_back({"mirror", "add", "pkg" + std::to_string(i)});
    names.push_back("pkg" + std::to_string(i));
  }
  std::sort(names.begin(), names.end());
  const std::string want = text::JoinWords(names, "\n") + "\n";

  const std::vector<Outcome> outcomes = Together(runs);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const Outcome& r = outcomes[i];
    EXPECT_EQ(r.out,
              "added 1 package(s) to the allowlist; review with git diff and push\n  pkg" + std::to_string(i) + "\n");
    EXPECT_TRUE(r.err.empty() || r.err == Waiting()) << r.err;
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(List(), want);
  const std::string before = kHeader + Entry("foo", "explicit") + Entry("hold", "explicit");
  EXPECT_TRUE(ReadFile("gitops/allowlist.yaml").starts_with(before));
}

TEST_F(AllowlistLock, AddsAndRemovesMixedAllLand) {
  Resolver(0.1);
  std::string file = kHeader;
  for (int i = 0; i < 12; ++i) file += Entry("old" + std::to_string(i), "explicit");
  WriteFile("gitops/allowlist.yaml", file);
  std::vector<Words> runs;
  for (int i = 0; i < 12; ++i) {
    runs.push_back({"mirror", "add", "new" + std::to_string(i)});
    runs.push_back({"mirror", "remove", "old" + std::to_string(i)});
  }
  for (const Outcome& r : Together(runs)) {
    EXPECT_TRUE(r.out.starts_with("added 1 package(s)") || r.out.starts_with("removed 1 package(s)")) << r.out;
    EXPECT_TRUE(r.err.empty() || r.err == Waiting()) << r.err;
    EXPECT_EQ(r.status, 0);
  }
  std::vector<std::string> want;
  want.reserve(12);
  for (int i = 0; i < 12; ++i) want.push_back("new" + std::to_string(i));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(List(), text::JoinWords(want, "\n") + "\n");
}

TEST_F(AllowlistLock, ASecondKelWaitsSayingSoOnceAndThenGoesOn) {
  const bool git = ::access("/usr/bin/git", X_OK) == 0;
  const std::string repo = dir_ + "/gitops";
  const std::string git_c = "/usr/bin/git -C " + repo + " -c user.name=kel -c user.email=kel@example.org ";
  const auto status = [&] {
    std::string out;
    FILE* pipe = ::popen((git_c + "status --porcelain 2>&1").c_str(), "r");
    char buffer[4096];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (pipe) ::pclose(pipe);
    return out;
  };
  if (git) {
    const std::string commit = git_c + "init -q && " + git_c + "add allowlist.yaml && " + git_c + "commit -qm list";
    ASSERT_EQ(std::system(commit.c_str()), 0);
  }

  const pid_t holder = StartHolder();
  const pid_t second = StartLogged({"mirror", "add", "bar"}, "second.err");
  ASSERT_TRUE(WaitFor("second.err", Waiting())) << ReadFile("second.err");
  // Neither the lock nor the wait leaves anything in the checkout.
  if (git) {
    EXPECT_EQ(status(), "");
  }
  // Readers never wait.
  EXPECT_EQ(List(), "foo\nhold\n");
  EXPECT_EQ(Kel({"mirror", "show", "bar"}).out, "1 package(s) would be added:\n  bar\n");

  Release();
  EXPECT_EQ(ExitStatus(holder), 0);
  EXPECT_EQ(ExitStatus(second), 0);
  EXPECT_EQ(ReadFile("second.err"), Waiting());
  EXPECT_EQ(ReadFile("gitops/allowlist.yaml"), kHeader + Entry("foo", "explicit") + Entry("bar", "explicit"));
  if (git) {
    EXPECT_EQ(status(), " M allowlist.yaml\n");
  }
}

TEST_F(AllowlistLock, CtrlCEndsTheWaitWithNothingChanged) {
  const pid_t holder = StartHolder();
  const pid_t adder = StartLogged({"mirror", "add", "bar"}, "add.err");
  const pid_t remover = StartLogged({"mirror", "remove", "foo"}, "remove.err");
  ASSERT_TRUE(WaitFor("add.err", Waiting())) << ReadFile("add.err");
  ASSERT_TRUE(WaitFor("remove.err", Waiting())) << ReadFile("remove.err");
  ::kill(adder, SIGINT);
  ::kill(remover, SIGINT);
  const std::string interrupted =
      "kel: interrupted while waiting for another kel to finish editing " + path_ + "; nothing changed\n";
  EXPECT_EQ(ExitStatus(adder), 130);
  EXPECT_EQ(ExitStatus(remover), 130);
  EXPECT_EQ(ReadFile("add.err"), Waiting() + interrupted);
  EXPECT_EQ(ReadFile("remove.err"), Waiting() + interrupted);
  // Only the holder's own change lands.
  Release();
  EXPECT_EQ(ExitStatus(holder), 0);
  EXPECT_EQ(ReadFile("gitops/allowlist.yaml"), kHeader + Entry("foo", "explicit"));
}

TEST_F(AllowlistLock, AKilledHolderLetsTheNextKelGoOnAtOnce) {
  const pid_t holder = StartHolder();
  ::kill(holder, SIGKILL);
  EXPECT_EQ(ExitStatus(holder), 128 + SIGKILL);
  // Its resolver still runs, and must not keep the lock either.
  Outcome r = Kel({"mirror", "add", "bar"});
  EXPECT_EQ(r.out, "added 1 package(s) to the allowlist; review with git diff and push\n  bar\n");
  EXPECT_EQ(r.err, "") << "the next kel had to wait";
  EXPECT_EQ(r.status, 0);
  Release();
  EXPECT_EQ(List(), "bar\nfoo\nhold\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ + "/gitops")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"allowlist.yaml"});
}

TEST_F(AllowlistLock, AMissingDirectoryIsAMissingAllowlist) {
  const std::string missing = dir_ + "/nowhere/allowlist.yaml";
  Env("KEL_ALLOWLIST", missing);
  for (const char* sub : {"add", "remove"}) {
    Outcome r = Kel({"mirror", sub, "foo"});
    EXPECT_EQ(r.out, "") << sub;
    EXPECT_EQ(r.err, "kel: open " + missing +
                         ": no such file or directory\n"
                         "kel: set allowlist in " +
                         home_ + "/.config/kel/config or KEL_ALLOWLIST to use another file\n")
        << sub;
    EXPECT_EQ(r.status, 1) << sub;
  }
  EXPECT_FALSE(fs::exists(dir_ + "/nowhere"));
}

}  // namespace
}  // namespace kel::testing
