#include "run/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <istream>
#include <optional>
#include <string_view>

#include "error/error.h"
#include "io/io.h"
#include "progress/progress.h"
#include "run/pipes.h"
#include "run/signals.h"
#include "text/text.h"

namespace kel::run {

namespace {

// The width of the bar that RunBar draws.
constexpr int64_t kBarWidth = 24;

// The environment of a child whose output kel reads: its words must be the
// ones the parsers know, whatever language the user speaks, and its lines
// whole. LANGUAGE would still pick gettext's translations over LC_ALL.
class ReadableEnvironment {
 public:
  ReadableEnvironment() {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view word(*entry);
      if (word.starts_with("LC_ALL=") || word.starts_with("LANGUAGE=")) continue;
      // pacman cuts descriptions to COLUMNS even on a pipe.
      if (word.starts_with("COLUMNS=") || word.starts_with("LINES=")) continue;
      pointers_.push_back(*entry);
    }
    pointers_.push_back(const_cast<char*>(kLocale));
    pointers_.push_back(nullptr);
  }
  char* const* Get() const { return pointers_.data(); }

 private:
  static constexpr const char* kLocale = "LC_ALL=C.UTF-8";
  std::vector<char*> pointers_;
};

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

error::Error ExecError(const std::string& program, const char* why) {
  return error::Error{"exec: " + text::Quote(program) + ": " + why};
}

struct Pipe {
  io::Fd read;
  io::Fd write;
};

error::Err OpenPipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return error::Error{"pipe: " + io::Reason(errno)};
  pipe.read.Reset(fds[0]);
  pipe.write.Reset(fds[1]);
  return std::nullopt;
}

// Where each of the child's standard streams goes: the process's own
// stream, the null device, or a descriptor of ours moved into place.
constexpr int kOwn = -1;
constexpr int kNull = -2;

struct Wiring {
  int in = kOwn;
  int out = kOwn;
  int err = kOwn;
};

int Wire(posix_spawn_file_actions_t& actions, const Wiring& wiring) {
  const int sources[] = {wiring.in, wiring.out, wiring.err};
  // Descriptors move into place before the null device is opened, so that
  // opening it on a slot never closes a descriptor still to be moved.
  for (int target = 0; target < 3; ++target) {
    if (sources[target] < 0) continue;
    if (int rc = posix_spawn_file_actions_adddup2(&actions, sources[target], target)) return rc;
  }
  for (int target = 0; target < 3; ++target) {
    if (sources[target] != kNull) continue;
    const int flags = target == 0 ? O_RDONLY : O_WRONLY;
    if (int rc = posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0)) return rc;
  }
  return 0;
}

int ResetSignals(posix_spawnattr_t& attr, bool own_group) {
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  // An ignored hang-up, interrupt or quit stays ignored: whoever started kel
  // that way (nohup, a background job) meant it for the programs it runs too.
  sigdelset(&defaults, SIGHUP);
  sigdelset(&defaults, SIGINT);
  sigdelset(&defaults, SIGQUIT);
  if (int rc = posix_spawnattr_setsigmask(&attr, &none)) return rc;
  if (int rc = posix_spawnattr_setsigdefault(&attr, &defaults)) return rc;
  int flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    if (int rc = posix_spawnattr_setpgroup(&attr, 0)) return rc;
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  return posix_spawnattr_setflags(&attr, static_cast<short>(flags));
}

// Returns posix_spawn's error number, or 0 once the child runs.
int Spawn(pid_t& pid, const std::string& path, char* const argv[], char* const envp[], const Wiring& wiring,
          bool own_group) {
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) return rc;
  posix_spawnattr_t attr;
  rc = posix_spawnattr_init(&attr);
  if (rc == 0) {
    rc = Wire(actions, wiring);
    if (rc == 0) rc = ResetSignals(attr, own_group);
    if (rc == 0) rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// posix_spawn takes char* for C's sake; it never writes to the words.
std::vector<char*> ArgvOf(const std::string& program, const Words& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// What kel wrote must reach the terminal before anything the child writes.
void FlushOwnStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

// Children whose output kel reads get the readable environment; children on
// the terminal get the user's own.
enum class Env { kUser, kReadable };

// Where a child runs: in kel's process group, where the terminal's Ctrl-C
// reaches it and it may read the terminal, or, when kel only reads its
// output, in a group of its own that kel stops and ends as a whole, with
// whatever it started in the background.
enum class Group { kKels, kOwn };

error::Outcome<std::string> LookPath(const std::string& program, bool& not_found) {
  if (program.find('/') != std::string::npos) return {program, std::nullopt};
  const char* path = std::getenv("PATH");
  if (path != nullptr && *path != '\0') {
    for (const std::string& entry : text::Split(path, ':')) {
      const std::string dir = entry.empty() ? "." : entry;
      std::string candidate = text::JoinPath({dir, program});
      if (!IsExecutableFile(candidate)) continue;
      if (dir[0] != '/') return {"", ExecError(program, "cannot run executable found relative to current directory")};
      return {candidate, std::nullopt};
    }
  }
  not_found = true;
  return {"", ExecError(program, "executable file not found in $PATH")};
}

// Starts program once kel found it, unless kel was already told to stop:
// then nothing new starts. Fills in why it did not start.
pid_t Start(const std::string& program, const Words& args, const Wiring& wiring, Env env, Group group, Ran& ran) {
  if (int sig = StopSignals::Noted()) {
    ran.stop_signal = sig;
    ran.failure = error::Error{"interrupted"};
    return -1;
  }
  bool not_found = false;
  error::Outcome<std::string> found = LookPath(program, not_found);
  if (found.err) {
    ran.failure = found.err;
    ran.not_found = not_found;
    return -1;
  }
  std::vector<char*> argv = ArgvOf(program, args);
  std::optional<ReadableEnvironment> readable;
  char* const* envp = env == Env::kReadable ? readable.emplace().Get() : environ;
  FlushOwnStreams();
  pid_t pid = -1;
  if (int rc = Spawn(pid, found.value, argv.data(), envp, wiring, group == Group::kOwn)) {
    ran.failure = error::Error{"fork/exec " + found.value + ": " + io::Reason(rc)};
    return -1;
  }
  return pid;
}

std::string SignalName(int sig) {
  const char* description = ::strsignal(sig);
  return text::LowerInitial(description ? description : "signal " + std::to_string(sig));
}

error::Err StatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return error::Error{"exit status " + std::to_string(WEXITSTATUS(status))};
  }
  if (WIFSIGNALED(status)) {
    std::string message = "signal: " + SignalName(WTERMSIG(status));
    if (WCOREDUMP(status)) message += " (core dumped)";
    return error::Error{message};
  }
  return error::Error{"wait status " + std::to_string(status)};
}

// Waits for the child without reaping it first, so that a stop that comes
// meanwhile is still passed on to it, and never to a process that took its
// number after the reaping.
error::Err WaitFor(pid_t pid, StopSignals& signals) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  signals.Forget();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return error::Error{"wait: " + io::Reason(errno)};
  }
  return StatusError(status);
}

void Pause(long nanoseconds) {
  timespec pause = {0, nanoseconds};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Whether anything of the group is left, once its ended members are
// reaped: kel is their reaper (see Real), so none stays a zombie.
bool GroupLeft(pid_t group) {
  while (::waitpid(-group, nullptr, WNOHANG) > 0) {
  }
  return ::kill(-group, 0) == 0;
}

// How long what a captured child left behind gets to end on SIGTERM
// before it is killed.
constexpr int kGroupGraceTicks = 200;
constexpr long kGroupTick = 10 * 1000 * 1000;

// Ends what a captured child left running in its group (a download helper,
// a background job that still holds the pipes or a private directory), so
// that nothing kel started outlives it. The child itself, pacman among
// them, has ended by now: only those it left get SIGTERM, then SIGKILL.
void EndGroup(pid_t group) {
  if (!GroupLeft(group)) return;
  ::kill(-group, SIGTERM);
  for (int tick = 0; tick < kGroupGraceTicks; ++tick) {
    Pause(kGroupTick);
    if (!GroupLeft(group)) return;
  }
  ::kill(-group, SIGKILL);
  while (GroupLeft(group)) Pause(kGroupTick);
}

// What a program on the terminal that changes the system is sent: the
// terminal's own Ctrl-C reaches it and pacman directly, so kel adds
// nothing to it; a terminate or a hang-up must reach pacman as a signal it
// stops cleanly on, through the program put before it. sudo passes SIGINT,
// SIGTERM and SIGHUP on to its command, so pacman gets SIGINT for a
// terminate and SIGHUP for a hang-up, never SIGTERM, which ends pacman in
// the middle of its transaction. doas passes neither SIGINT nor SIGHUP on
// and answers SIGTERM by killing its command, and run0's command is no
// child of run0 but a service of the system's manager: through those kel
// passes nothing on and waits for pacman to finish.
Relay TerminalRelay(std::string_view program) {
  if (const std::size_t slash = program.rfind('/'); slash != std::string_view::npos) program.remove_prefix(slash + 1);
  if (program == "doas" || program == "run0") return {};
  return {.interrupt = 0, .terminate = SIGINT, .hang_up = SIGHUP};
}

// A captured child's group gets SIGINT for every stop, as a Ctrl-C on the
// terminal would give it: the one signal that each of these programs stops
// cleanly on. pacman finishes or rolls back; fakeroot's trap ends its faked
// once pacman is done; flatpak, git, aur and docker end (docker passes it
// on to the container).
constexpr Relay kCapturedRelay = {.interrupt = SIGINT, .terminate = SIGINT, .hang_up = SIGINT};

// flatpak under the progress bars has no handler for these signals and
// ends alike on each, its deploys being atomic: it gets the one kel got;
// the terminal's Ctrl-C reaches it itself.
constexpr Relay kBarRelay = {.interrupt = 0, .terminate = SIGTERM, .hang_up = SIGHUP};

// Reads straight into the reply's own memory, as much at once as the pipe
// holds.
void ReadAll(io::ByteSource& in, Output& out) {
  constexpr std::size_t kStep = 64 * 1024;
  for (;;) {
    char* room = out.Room(kStep);
    const std::size_t got = in.Read(room, out.RoomLeft());
    if (got == 0) return;
    out.Grew(got);
  }
}

// How much of a child's error stream kel keeps: its first and its last
// lines are what kel quotes, and a child that floods the stream must not
// fill kel's memory.
constexpr std::size_t kErrorsKept = 64 * 1024;

void KeepErrors(std::string& errors, std::string_view chunk) {
  errors.append(chunk);
  if (errors.size() <= 2 * kErrorsKept) return;
  // Keep the head and the newest tail, with a line feed between.
  const std::string tail = errors.substr(errors.size() - kErrorsKept);
  errors.resize(kErrorsKept);
  errors += '\n';
  errors += tail;
}

}  // namespace

error::Outcome<std::string> LookPath(const std::string& program) {
  bool not_found = false;
  return LookPath(program, not_found);
}

Real::Real() {
  // What a captured child leaves behind comes to kel when the child ends,
  // so that kel can see it end, reap it and end its group.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

Captured Real::Capture(const std::string& program, const Words& args) {
  Captured result;
  Pipe out;
  Pipe err;
  if ((result.failure = OpenPipe(out)) || (result.failure = OpenPipe(err))) return result;
  StopSignals signals(StopSignals::Wait::kChild);
  const Wiring wiring{.in = kNull, .out = out.write.Get(), .err = err.write.Get()};
  const pid_t child = Start(program, args, wiring, Env::kReadable, Group::kOwn, result);
  if (child < 0) return result;
  signals.Forward(-child, kCapturedRelay);
  out.write.Close();
  err.write.Close();
  int read_error = 0;
  {
    ChildPipes pipes(child, signals, out.read.Get(), err.read.Get(),
                     [&](std::string_view chunk) { KeepErrors(result.errors, chunk); });
    ReadAll(pipes, result.out);
    pipes.Finish();
    read_error = pipes.ReadError();
  }
  // After a read error or a stop the child must not block on a full pipe
  // while kel waits for it.
  out.read.Close();
  err.read.Close();
  result.failure = WaitFor(child, signals);
  EndGroup(child);
  if (!result.failure && read_error != 0) result.failure = io::FileError("read", "pipe", read_error);
  result.stop_signal = StopSignals::Noted();
  return result;
}

Ran Real::Run(const std::string& program, const Words& args) {
  Ran result;
  StopSignals signals(StopSignals::Wait::kChild);
  const pid_t child = Start(program, args, {}, Env::kUser, Group::kKels, result);
  if (child < 0) return result;
  signals.Forward(child, TerminalRelay(program));
  result.failure = WaitFor(child, signals);
  result.stop_signal = StopSignals::Noted();
  return result;
}

Ran Real::RunBar(const std::string& label, const std::string& program, const Words& args) {
  Ran result;
  Pipe out;
  Pipe err;
  if ((result.failure = OpenPipe(out)) || (result.failure = OpenPipe(err))) return result;
  StopSignals signals(StopSignals::Wait::kChild);
  const Wiring wiring{.out = out.write.Get(), .err = err.write.Get()};
  const pid_t child = Start(program, args, wiring, Env::kReadable, Group::kKels, result);
  if (child < 0) return result;
  signals.Forward(child, kBarRelay);
  out.write.Close();
  err.write.Close();
  // The child's error stream comes through kel, so that its messages never
  // land in the middle of a bar line.
  progress::Bars bars(std::cerr, kBarWidth, label);
  error::Err render_err;
  {
    ChildPipes pipes(child, signals, out.read.Get(), err.read.Get(),
                     [&](std::string_view chunk) { bars.Errors(chunk); });
    render_err = progress::Feed(pipes, bars);
    pipes.Finish();
  }
  out.read.Close();
  err.read.Close();
  result.failure = WaitFor(child, signals);
  bars.End(!result.failure && !render_err);
  if (!result.failure) result.failure = render_err;
  result.stop_signal = StopSignals::Noted();
  return result;
}

}  // namespace kel::run
