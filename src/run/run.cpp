#include "run/run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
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

#include "error/error.h"
#include "io/io.h"
#include "progress/progress.h"
#include "run/pipes.h"
#include "run/signals.h"
#include "text/text.h"

extern char** environ;

namespace kel::run {

namespace {

// The width of the bar that RunBar draws.
constexpr int64_t kBarWidth = 24;

// The columns of the terminal on standard error, 0 when unknown. Asked
// again before each read of the child's output, which is how a resize
// (SIGWINCH) reaches the bars without a handler of its own.
int64_t ErrorColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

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

int ResetSignals(posix_spawnattr_t& attr) {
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
  return posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

// Returns posix_spawn's error number, or 0 once the child runs.
int Spawn(pid_t& pid, const std::string& path, char* const argv[], char* const envp[], const Wiring& wiring) {
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) return rc;
  posix_spawnattr_t attr;
  rc = posix_spawnattr_init(&attr);
  if (rc == 0) {
    rc = Wire(actions, wiring);
    if (rc == 0) rc = ResetSignals(attr);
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
pid_t Start(const std::string& program, const Words& args, const Wiring& wiring, Env env, Ran& ran) {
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
  if (int rc = Spawn(pid, found.value, argv.data(), envp, wiring)) {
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

error::Err WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return error::Error{"wait: " + io::Reason(errno)};
  }
  return StatusError(status);
}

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

Captured Real::Capture(const std::string& program, const Words& args) {
  Captured result;
  Pipe out;
  Pipe err;
  if ((result.failure = OpenPipe(out)) || (result.failure = OpenPipe(err))) return result;
  StopSignals signals(StopSignals::Wait::kChild);
  const Wiring wiring{.in = kNull, .out = out.write.Get(), .err = err.write.Get()};
  const pid_t child = Start(program, args, wiring, Env::kReadable, result);
  if (child < 0) return result;
  signals.Forward(child);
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
  result.failure = WaitFor(child);
  if (!result.failure && read_error != 0) result.failure = io::FileError("read", "pipe", read_error);
  result.stop_signal = StopSignals::Noted();
  return result;
}

Ran Real::Run(const std::string& program, const Words& args) {
  Ran result;
  StopSignals signals(StopSignals::Wait::kChild);
  const pid_t child = Start(program, args, {}, Env::kUser, result);
  if (child < 0) return result;
  signals.Forward(child);
  result.failure = WaitFor(child);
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
  const pid_t child = Start(program, args, wiring, Env::kReadable, result);
  if (child < 0) return result;
  signals.Forward(child);
  out.write.Close();
  err.write.Close();
  // The child's error stream comes through kel, so that its messages never
  // land in the middle of a bar line.
  // Bars are for a person at a terminal; a log gets one line per item.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  progress::Bars bars(std::cerr, kBarWidth, label, !terminal);
  if (terminal) bars.MeasureWith(ErrorColumns);
  error::Err render_err;
  {
    ChildPipes pipes(child, signals, out.read.Get(), err.read.Get(),
                     [&](std::string_view chunk) { bars.Errors(chunk); });
    render_err = progress::Feed(pipes, bars);
    pipes.Finish();
  }
  out.read.Close();
  err.read.Close();
  result.failure = WaitFor(child);
  bars.End(!result.failure && !render_err);
  if (!result.failure) result.failure = render_err;
  result.stop_signal = StopSignals::Noted();
  return result;
}

}  // namespace kel::run
