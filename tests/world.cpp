/*
 * Builds a throwaway world for running the real kel binary and drives it. SetUp makes a temporary
 * root with bin/ as the whole PATH, a home/ and a small fixed environment. Tool links the shared
 * fake into bin/ and returns a Fake whose rules are files under fake/NAME, and Calls reads the
 * root's calls log back as display lines. Kel and Start build kel's argv from launcher_, wrapper_,
 * the kel path and the arguments; Kel runs it through Launch, which feeds stdin and collects both
 * outputs and the status. PacmanConf sets launcher_, so it affects only Kel calls made after it.
 */
#include "world.h"

#include "call_log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "text/text.h"

extern char** environ;

namespace kel::testing {

namespace fs = std::filesystem;

namespace {

// Parent directories are created first, so a file can go at any depth. Truncation means a rewrite
// of the same path, as a second Otherwise does, replaces the old bytes. A failed write is a
// non-fatal test failure, not an exception.
void WriteBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// Plain means non-empty and made only of letters, digits and the listed punctuation: "--needed"
// and "a=b" are plain, while "a b" and the empty word are not, so Show quotes them.
bool PlainWord(const std::string& w) {
  if (w.empty()) return false;
  for (unsigned char c : w) {
    if (!(std::isalnum(c) || std::strchr("-_.,:/=+@%", c))) return false;
  }
  return true;
}

// The first word, the program name, is never quoted. Every later word goes through PlainWord, e.g.
// {"tool", "-x", "a b"} keeps "tool" and "-x" bare and passes "a b" to text::Quote.
std::string Show(const Words& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    line += (i == 0 || PlainWord(words[i])) ? words[i] : text::Quote(words[i]);
  }
  return line;
}

// Programs from the machine itself, outside the world's PATH.
std::string SystemProgram(const std::string& name) {
  // The directories are tried in this fixed order and the first executable hit wins. An empty
  // result means not found, which PacmanConf checks for.
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    std::string path = dir + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// kel starts as a shell starts it, with every signal at its default: the
// tests themselves ignore SIGPIPE.
void DefaultSignals(posix_spawnattr_t& attr) {
  // Marking every signal takes effect only when the caller also sets POSIX_SPAWN_SETSIGDEF, as
  // Start and Launch both do. The caller must destroy attr.
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
}

// Replaces the write end of out (or err) with the slave side of a new
// pseudo-terminal in raw mode and its read end with the master side, so that
// kel sees a terminal and the test reads its bytes unchanged. Returns the
// slave, for the caller to close once kel has it, or -1.
int OpenTerminal(int out[2], int err[2], bool for_out) {
  // O_NOCTTY keeps the test process from taking the terminal as its controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return -1;
  }
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  // Raw mode turns off echo and newline translation, so the master reads exactly the bytes kel
  // wrote.
  termios mode{};
  ::tcgetattr(slave, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(slave, TCSANOW, &mode);
  // Only one of the two pipes is replaced; the other stream stays an ordinary pipe.
  int* pipe = for_out ? out : err;
  ::close(pipe[0]);
  ::close(pipe[1]);
  pipe[0] = master;
  // The duplicate takes the pipe's write-end role, which Launch dup2s into kel and then closes,
  // while the returned slave is closed separately. Close-on-exec keeps kel from inheriting it
  // beyond the dup2.
  pipe[1] = ::dup(slave);
  ::fcntl(pipe[1], F_SETFD, FD_CLOEXEC);
  return slave;
}

// The argv or envp form of words, which must outlive it.
std::vector<char*> Pointers(Words& words) {
  // The pointers aim into each word's own buffer, so words must not be resized or destroyed while
  // they are used. The trailing null ends the array as exec requires.
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Fake& Fake::On(const Words& args, const Reply& reply) {
  // Rules are numbered rule0, rule1, … in call order, which keeps the order in which they were
  // declared.
  std::string stem = dir_ + "/rule" + std::to_string(rules_++);
  Write(stem, reply, &args);
  return *this;
}

Fake& Fake::OnFirst(const std::string& word, const Reply& reply) {
  std::string stem = dir_ + "/rule" + std::to_string(rules_++);
  // An OnFirst rule writes a .first file in place of .args.
  Write(stem, reply, nullptr, &word);
  return *this;
}

Fake& Fake::Otherwise(const Reply& reply) {
  // The stem is always "default", so a later Otherwise replaces an earlier one.
  Write(dir_ + "/default", reply, nullptr);
  return *this;
}

// Each stem gets .out, .err and .status (decimal text), plus .args or .first when given. An empty
// .stdin marks reads_line by its presence alone, so it is removed when false; this matters when a
// stem such as default is rewritten.
void Fake::Write(const std::string& stem, const Reply& reply, const Words* args, const std::string* first) {
  if (args) WriteBytes(stem + ".args", Record(*args));
  if (first) WriteBytes(stem + ".first", *first);
  WriteBytes(stem + ".out", reply.out);
  WriteBytes(stem + ".err", reply.err);
  WriteBytes(stem + ".status", std::to_string(reply.status));
  if (reply.reads_line) {
    WriteBytes(stem + ".stdin", "");
  } else {
    fs::remove(stem + ".stdin");
  }
}

const std::string kWeakPacmanConf =
    "[options]\n"
    "SigLevel = Never\n"
    "[core]\n"
    "Include = /etc/pacman.d/mirrorlist\n"
    "[aur-mirror]\n"
    "Server = https://aur-mirror.example/$arch\n"
    "[chaotic-aur]\n"
    "Include = /etc/pacman.d/chaotic-mirrorlist\n";

const std::string kWeakPacmanConfWarnings =
    "kel: WARNING: [aur-mirror] SigLevel is \"Never\", not 'Required'.\n"
    "kel:          Unsigned or untrusted AUR builds could be installed. Set 'SigLevel = Required' for [aur-mirror] in "
    "/etc/pacman.conf.\n"
    "kel: WARNING: repo [chaotic-aur] looks like a public/binary AUR source.\n"
    "kel:          kel expects AUR packages only via the signed [aur-mirror]; review this repo in /etc/pacman.conf.\n";

const std::string kMirrorUsage =
    "kel mirror -- curate the aur-mirror allowlist\n"
    "\n"
    "Usage:\n"
    "  kel mirror list             list the approved names\n"
    "  kel mirror show <name>      show what add would add\n"
    "  kel mirror add <name>       add packages and the AUR packages they need\n"
    "  kel mirror remove <name>    remove packages and what only they needed\n"
    "  kel mirror review <name>    show what the AUR changed since the pin (--approve)\n"
    "  kel mirror check            check every entry (--offline: without the AUR)\n"
    "  kel mirror missing          list foreign packages that the allowlist lacks\n";

// Every per-test field is reset here because Renew calls SetUp again on the same fixture. PATH
// holds only bin_, so kel finds only fakes and scripts, and HOME and FAKE_TOOLS_DIR point into the
// temporary root. If the root cannot be made, ASSERT_TRUE returns from SetUp.
void World::SetUp() {
  fakes_.clear();
  launcher_.clear();
  wrapper_.clear();
  stdout_to_.clear();
  close_stdout_ = false;
  ASSERT_TRUE(tmp_.Create("world"));
  dir_ = tmp_.Path();
  bin_ = dir_ + "/bin";
  home_ = dir_ + "/home";
  fs::create_directories(bin_);
  fs::create_directories(home_);
  // No test reaches the real AUR: those that need one start their own.
  env_ = {{"PATH", bin_}, {"HOME", home_}, {"FAKE_TOOLS_DIR", dir_}, {"LC_ALL", "C"}, {"KEL_AUR_URL", "off"}};
}

void World::TearDown() {
  // Fakes, the launcher and the environment are reset by the next SetUp rather than here.
  tmp_.Cleanup();
  dir_.clear();
}

Fake& World::Tool(const std::string& name) {
  auto it = fakes_.find(name);
  // Asking for the same name again returns the stored Fake without relinking. std::map keeps the
  // returned reference valid as other tools are added.
  if (it != fakes_.end()) return it->second;
  fs::create_symlink(FAKE_TOOL, bin_ + "/" + name);
  fs::create_directories(dir_ + "/fake/" + name);
  return fakes_.emplace(name, Fake(dir_ + "/fake/" + name, name)).first->second;
}

void World::Env(const std::string& name, std::optional<std::string> value) {
  if (value) {
    env_[name] = *value;
  } else {
    env_.erase(name);
  }
}

// Returns the absolute path, e.g. "gitops/allowlist.yaml" becomes dir_/gitops/allowlist.yaml.
std::string World::WriteFile(const std::string& relative, const std::string& bytes) {
  std::string path = dir_ + "/" + relative;
  WriteBytes(path, bytes);
  return path;
}

// A missing file yields an empty string, since nothing is copied from an unopened stream.
std::string World::ReadFile(const std::string& relative) const {
  std::ifstream in(dir_ + "/" + relative, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Words World::Calls() const {
  std::ifstream in(dir_ + "/calls", std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  Words calls;
  for (Words& words : ParseRecords(ss.str())) {
    for (std::string& word : words) {
      // Only the exact bin_/ prefix is cut, so a word like dir_/bin/tool shows as tool, e.g. when
      // it is passed on to sudo.
      if (word.starts_with(bin_ + "/")) word.erase(0, bin_.size() + 1);
    }
    calls.push_back(Show(words));
  }
  return calls;
}

Outcome World::Kel(const Words& args, const std::string& input) {
  // posix_spawn does not search PATH, so whichever comes first (launcher, wrapper or kel) must be
  // a full path.
  Words argv = launcher_;
  argv.insert(argv.end(), wrapper_.begin(), wrapper_.end());
  argv.push_back(KEL_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return Launch(argv, input);
}

std::string World::PacmanConf(const std::string& bytes) {
  // Cleared first, so every early return leaves kel running directly.
  launcher_.clear();
  const std::string unshare = SystemProgram("unshare");
  const std::string mount = SystemProgram("mount");
  const std::string sh = SystemProgram("sh");
  const std::string cat = SystemProgram("cat");
  if (unshare.empty() || mount.empty() || sh.empty() || cat.empty()) {
    return "no private /etc/pacman.conf: unshare, mount, sh or cat is not installed";
  }
  const std::string conf = WriteFile("etc/pacman.conf", bytes);
  // Private propagation keeps the mount inside the new namespace, away from the machine.
  Words launcher{unshare, "--mount", "--propagation", "private"};
  // Without root, a user namespace may still grant the mount.
  if (::geteuid() != 0) launcher.push_back("--map-root-user");
  // The sh -c script receives "sh" as $0, mount as $1 and the file as $2. After mounting, shift 2
  // leaves kel's argv (appended later) as "$@", and exec replaces the shell with it.
  launcher.insert(launcher.end(), {sh, "-c"});
  std::error_code ec;
  if (fs::exists("/etc/pacman.conf", ec)) {
    launcher.insert(launcher.end(),
                    {"\"$1\" --bind \"$2\" /etc/pacman.conf && shift 2 && exec \"$@\"", "sh", mount, conf});
  } else {
    // A bind mount needs a file to cover; a read-only overlay shows the
    // world's etc/ above the machine's /etc instead, creating nothing there.
    launcher.insert(launcher.end(),
                    {"\"$1\" -t overlay kel-test -o \"lowerdir=$2:/etc\" /etc && shift 2 && exec \"$@\"", "sh", mount,
                     dir_ + "/etc"});
  }
  // The probe runs cat through the very same launcher. Only status 0 with byte-identical output
  // counts as a working private view.
  Words probe = launcher;
  probe.insert(probe.end(), {cat, "/etc/pacman.conf"});
  Outcome seen = Launch(probe, "");
  if (seen.status != 0 || seen.out != bytes) {
    return "no private /etc/pacman.conf: a mount namespace is not available here (" +
           std::string(text::Trim(seen.err)) + ")";
  }
  // launcher_ is adopted only after the probe succeeds.
  launcher_ = launcher;
  return "";
}

void World::Script(const std::string& name, const std::string& body) {
  const std::string path = bin_ + "/" + name;
  // A fake tool of that name is a link to the shared fake; replace the
  // link, never what it points at.
  fs::remove(path);
  WriteBytes(path, "#!/bin/sh\n" + body);
  // The permissions come to 0755, so kel can execute the script.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

bool World::AwaitFile(const std::string& relative) const {
  // 1000 tries at 10 ms apart give the ten-second limit.
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(dir_ + "/" + relative)) return true;
    ::usleep(10000);
  }
  return false;
}

pid_t World::Start(const Words& args, int err_fd) {
  Words argv_copy = launcher_;
  argv_copy.insert(argv_copy.end(), wrapper_.begin(), wrapper_.end());
  argv_copy.push_back(KEL_BINARY);
  argv_copy.insert(argv_copy.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(argv_copy);
  Words env_words = Environment();
  std::vector<char*> envp = Pointers(env_words);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin and stdout always go to the null device; stderr goes to err_fd when it is at least 0.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // kel runs in the world's root, so relative paths resolve there.
  posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
  posix_spawnattr_t attr;
  DefaultSignals(attr);
  // Group 0 makes the child leader of a new group numbered by its own pid, so kill(-pid, sig)
  // reaches kel and any children that stay in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(rc);
  return rc == 0 ? pid : -1;
}

Words World::Environment() const {
  Words words;
  // Only env_ is passed, in name order, and nothing of the test's own environment.
  for (const auto& [k, v] : env_) words.push_back(k + "=" + v);
  return words;
}

Outcome World::Launch(const Words& argv_words, const std::string& input) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps stray copies out of kel; kel gets only the dup2'd ends.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  // A terminal in place of one of the pipes: its slave side goes to kel.
  int tty = -1;
  if (tty_ != Tty::kNone) {
    tty = OpenTerminal(out, err, tty_ == Tty::kOut);
    if (tty < 0) return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  // close_stdout_ wins over stdout_to_. The file is opened without O_CREAT, so it must already
  // exist, as /dev/full does. In both cases out still closes in the parent, so that stream ends at
  // once.
  if (close_stdout_) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else if (stdout_to_.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_to_.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());

  Words argv_copy = argv_words;
  std::vector<char*> argv = Pointers(argv_copy);
  Words env_words = Environment();
  std::vector<char*> envp = Pointers(env_words);

  posix_spawnattr_t attr;
  DefaultSignals(attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(rc);
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    if (tty >= 0) ::close(tty);
    return {};
  }
  // The parent drops its copies of kel's ends; otherwise the reads below would never see end of
  // file.
  if (tty >= 0) ::close(tty);

  // Feed stdin and drain both outputs together, so no pipe fills up.
  signal(SIGPIPE, SIG_IGN);
  Outcome result;
  std::size_t fed = 0;
  int in_fd = in[1];
  // Empty input closes stdin at once, so kel sees end of file immediately.
  if (input.empty()) ::close(in_fd), in_fd = -1;
  int out_fd = out[0], err_fd = err[0];
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    // Entries holding -1 are ignored by poll, so finished streams drop out of the loop.
    pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_fd >= 0 && fds[0].revents) {
      ssize_t n = ::write(in_fd, input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<std::size_t>(n);
      // A partial write only advances fed and the rest goes next round. A failed write closes
      // stdin instead of retrying.
      if (n <= 0 || fed == input.size()) ::close(in_fd), in_fd = -1;
    }
    int* fdp[2] = {&out_fd, &err_fd};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      // revents also reports hangup, and any read result ≤ 0 ends that stream, including a
      // terminal master once its slave side is gone.
      if (*fdp[i] < 0 || !fds[i + 1].revents) continue;
      char buf[65536];
      ssize_t n = ::read(*fdp[i], buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(*fdp[i]);
        *fdp[i] = -1;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A normal exit keeps its code; a death by signal maps to 128 plus the signal number, as shells
  // report it, e.g. SIGTERM (15) gives 143.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace kel::testing
