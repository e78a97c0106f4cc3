// The allowlist when writing it goes wrong: a full file system, a rename
// that cannot happen, a directory kel may not flush, a kill in the middle,
// a reader at the same time. The file is always the old one or the new one,
// whole, and a failure leaves no temporary file behind.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string_view>
#include <thread>

#include "allowlist_entries.h"
#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kHeader = "# Packages that CI builds into [aur-mirror].\napiVersion: v1\nspec:\n  packages:\n";
const std::string kBarEntries = Entry("bar", "explicit") + Entry("libbar", "dependency");

// Comment lines that make the file about this many bytes larger.
std::string Padding(std::size_t bytes) {
  const std::string line = "  # " + std::string(1019, '-') + "\n";
  std::string text;
  while (text.size() < bytes) text += line;
  return text;
}

class AllowlistFaults : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Tool("aur").On(Depends({"bar"}), {.out = "bar\nlibbar\n"}).On(Depends({"foo"}), {.out = "foo\nlibfoo\n"});
    Allowlist(kHeader + kFooEntries);
    Env("KEL_ALLOWLIST", dir_ + "/gitops/allowlist.yaml");
  }

  void Allowlist(const std::string& bytes) { WriteFile("gitops/allowlist.yaml", bytes); }
  std::string Allowlist() const { return ReadFile("gitops/allowlist.yaml"); }

  // The names in the allowlist's directory, sorted.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ + "/gitops")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Makes the next Kel calls run in a private mount namespace: setup (sh,
  // with $0 the world's root) prepares the mounts, kel runs, and what it left
  // in gitops/ is copied to seen/ before the mounts vanish with the
  // namespace. Mounted tells whether that happened; if not, kel did not run.
  void MountFirst(const std::string& setup) {
    fs::remove_all(dir_ + "/seen");
    fs::create_directories(dir_ + "/seen");
    // The world's PATH holds only fake tools; the script uses the machine's.
    const std::string script =
        "world_path=$PATH; PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"
        "{ " +
        setup + "; } || exit\n" +
        "PATH=$world_path \"$@\"; status=$?\n"
        "cp \"$0/gitops/allowlist.yaml\" \"$0/seen/allowlist.yaml\"\n"
        "ls -A \"$0/gitops\" > \"$0/seen/listing\"\n"
        "exit $status\n";
    wrapper_ = {"/usr/bin/unshare", "--mount", "--propagation", "private"};
    // Without root, a user namespace may still grant the mounts.
    if (::geteuid() != 0) wrapper_.push_back("--map-root-user");
    wrapper_.insert(wrapper_.end(), {"/bin/sh", "-c", script, dir_});
  }

  bool Mounted() const { return fs::exists(dir_ + "/seen/listing"); }

  // Runs kel as the unprivileged user nobody when the test runs as root.
  std::string Unprivileged() {
    if (::geteuid() != 0) return "";
    return RunAs(65534);
  }
};

TEST_F(AllowlistFaults, FullFileSystemLeavesTheFileAsItWas) {
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  struct Case {
    std::string what;
    std::string allowlist;
    Words args;
  };
  std::string many_names = "many\n";
  for (int i = 0; i < 60; ++i) many_names += "dep" + std::to_string(i) + "\n";
  Tool("aur").On(Depends({"many"}), {.out = many_names});
  // tmpfs counts whole pages of 4 KiB: a file over 4 KiB fills 8k.
  const Case cases[] = {
      {"no room for a single byte", kHeader + Padding(5000) + kFooEntries, {"mirror", "remove", "foo"}},
      {"room for part of the file", kHeader + Padding(2000) + kFooEntries, {"mirror", "add", "many"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("staged.yaml", c.allowlist);
    MountFirst(
        "mount -t tmpfs -o size=8k kel-full \"$0/gitops\" && "
        "cp \"$0/staged.yaml\" \"$0/gitops/allowlist.yaml\"");
    Outcome r = Kel(c.args);
    if (!Mounted()) GTEST_SKIP() << "no small tmpfs in a private mount namespace here: " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("kel: write " + dir_ + "/gitops/.allowlist-")) << r.err;
    EXPECT_TRUE(r.err.ends_with(".tmp: no space left on device\n")) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ReadFile("seen/allowlist.yaml") == c.allowlist) << "the allowlist changed";
    EXPECT_EQ(ReadFile("seen/listing"), "allowlist.yaml\n");
  }
}

TEST_F(AllowlistFaults, RenameOntoAMountPointLeavesTheFileAsItWas) {
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  const std::string before = Allowlist();
  for (const Words& args : {Words{"mirror", "add", "bar"}, Words{"mirror", "remove", "foo"}}) {
    SCOPED_TRACE(args[1]);
    // The file bind-mounted onto itself reads as before but cannot be replaced.
    MountFirst("mount --bind \"$0/gitops/allowlist.yaml\" \"$0/gitops/allowlist.yaml\"");
    Outcome r = Kel(args);
    if (!Mounted()) GTEST_SKIP() << "no bind mount in a private mount namespace here: " << r.err;
    const std::string list = dir_ + "/gitops/allowlist.yaml";
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("kel: rename " + dir_ + "/gitops/.allowlist-")) << r.err;
    EXPECT_TRUE(r.err.ends_with(".tmp " + list + ": device or resource busy\n")) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile("seen/allowlist.yaml"), before);
    EXPECT_EQ(ReadFile("seen/listing"), "allowlist.yaml\n");
  }
  EXPECT_EQ(Allowlist(), before);
  EXPECT_EQ(Listing(), std::vector<std::string>{"allowlist.yaml"});
}

// A directory that kel may write into but not open cannot be flushed after
// the rename, so the write must fail before the rename, not after it.
TEST_F(AllowlistFaults, DirectoryThatCannotBeFlushedLeavesTheFileAsItWas) {
  if (std::string why = Unprivileged(); !why.empty()) GTEST_SKIP() << why;
  const std::string before = Allowlist();
  ASSERT_EQ(::chmod((dir_ + "/gitops").c_str(), 0333), 0);
  for (const Words& args : {Words{"mirror", "add", "bar"}, Words{"mirror", "remove", "foo"}}) {
    SCOPED_TRACE(args[1]);
    Outcome r = Kel(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kel: open " + dir_ + "/gitops: permission denied\n");
    EXPECT_EQ(r.status, 1);
  }
  ::chmod((dir_ + "/gitops").c_str(), 0755);
  EXPECT_EQ(Allowlist(), before);
  EXPECT_EQ(Listing(), std::vector<std::string>{"allowlist.yaml"});
}

// The largest file in dir that does not have the old allowlist's size: the
// file being written, wherever kel writes it; -1 while there is none.
long Growing(const std::string& dir, std::size_t old_size) {
  long size = -1;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return size;
  while (dirent* e = ::readdir(d)) {
    struct stat st;
    if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || std::string_view(e->d_name) == "..")) continue;
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<std::size_t>(st.st_size) != old_size) size = std::max(size, static_cast<long>(st.st_size));
  }
  ::closedir(d);
  return size;
}

bool Exited(pid_t pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

TEST_F(AllowlistFaults, KillDuringTheWriteLeavesTheOldOrTheNewFile) {
  const std::string before = kHeader + Padding(512 << 10) + kFooEntries;
  const std::string after = before + kBarEntries;
  const std::string gitops = dir_ + "/gitops";
  const auto fresh = [&] {
    for (const std::string& name : Listing()) fs::remove(gitops + "/" + name);
    Allowlist(before);
  };
  fresh();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Kel({"mirror", "add", "bar"}).status, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(Allowlist() == after);

  // Kills land as the new file grows, from empty to complete (and then up
  // to the rename), and at random moments of a whole run.
  constexpr int kSteps = 5;
  constexpr int kRandom = 3;
  std::mt19937 random(7);
  for (int step = 0; step <= kSteps + kRandom; ++step) {
    SCOPED_TRACE(step);
    fresh();
    const pid_t pid = Start({"mirror", "add", "bar"});
    ASSERT_GT(pid, 0);
    bool done = false;
    if (step <= kSteps) {
      const long mark = static_cast<long>(after.size() / kSteps * step);
      while (!(done = Exited(pid)) && Growing(gitops, before.size()) < mark) std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(whole * std::uniform_real_distribution<>(0, 1)(random));
    }
    if (!done) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    const std::string seen = Allowlist();
    EXPECT_TRUE(seen == before || seen == after) << "a mixture of " << seen.size() << " bytes";
  }
  // A temporary file that a kill left behind does not stand in the way.
  Allowlist(before);
  Outcome r = Kel({"mirror", "add", "bar"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Allowlist() == after);
}

TEST_F(AllowlistFaults, ConcurrentReaderSeesOnlyWholeFiles) {
  Allowlist(kHeader + Padding(128 << 10) + kFooEntries);
  const std::string without_bar = "foo\nlibfoo\n";
  const std::string with_bar = "bar\nfoo\nlibbar\nlibfoo\n";
  std::atomic<bool> writing = true;
  std::thread writer([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Kel({"mirror", "add", "bar"}).status, 0);
      EXPECT_EQ(Kel({"mirror", "remove", "bar"}).status, 0);
    }
    writing = false;
  });
  int reads = 0;
  while (writing || reads == 0) {
    Outcome r = Kel({"mirror", "list"});
    ++reads;
    EXPECT_TRUE(r.out == without_bar || r.out == with_bar) << ::testing::PrintToString(r.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  writer.join();
  EXPECT_EQ(Kel({"mirror", "list"}).out, without_bar);
  EXPECT_EQ(Listing(), std::vector<std::string>{"allowlist.yaml"});
}

}  // namespace
}  // namespace kel::testing
