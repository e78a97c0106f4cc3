// How kel speaks to its user: every "kel: " line on the error stream goes
// through one Reporter, every command ends with an ExitStatus, and pacman's
// colours are used where pacman itself would use them.
#pragma once

#include <ostream>
#include <string_view>

namespace kel::report {

enum class ExitStatus : int {
  kSuccess = 0,
  kFailure = 1,        // an operation failed
  kUsage = 2,          // bad usage or an invalid name
  kInterrupted = 130,  // Ctrl-C while an outside program ran, as a shell reports it
};

// The process's exit status for status.
constexpr int Code(ExitStatus status) { return static_cast<int>(status); }

// The status of a command that kel was told to stop: 130 for the
// terminal's interrupt and quit, as a shell reports Ctrl-C; 128 + the
// signal's number for a terminate or hang-up, as if it had ended kel.
constexpr ExitStatus StopStatus(int sig) {
  return sig == 15 || sig == 1 ? static_cast<ExitStatus>(128 + sig) : ExitStatus::kInterrupted;
}
// Whether status ends a command that kel was told to stop.
constexpr bool IsStop(ExitStatus status) { return Code(status) >= 128; }

// The escapes pacman colours its own output with (Color in pacman.conf).
namespace colour {
inline constexpr std::string_view kBold = "\033[0;1m";
inline constexpr std::string_view kRed = "\033[1;31m";
inline constexpr std::string_view kGreen = "\033[1;32m";
inline constexpr std::string_view kYellow = "\033[1;33m";
inline constexpr std::string_view kMagenta = "\033[1;35m";
inline constexpr std::string_view kCyan = "\033[1;36m";
inline constexpr std::string_view kReset = "\033[0m";
}  // namespace colour

// Writes "kel: " lines: errors, warnings and notes, in pacman's colours
// when asked to.
class Reporter {
 public:
  explicit Reporter(std::ostream& err, bool colour = false) : err_(err), colour_(colour) {}

  // "kel: MESSAGE" and a line feed; lines after a line feed in message are
  // written as they are.
  void Error(std::string_view message) { Line(colour::kRed, "kel: ", message); }
  // "kel: WARNING: MESSAGE" and a line feed.
  void Warning(std::string_view message) { Line(colour::kYellow, "kel: WARNING: ", message); }
  // "kel: WARNING: FIRST" and "kel:          NEXT", each with a line feed.
  void Warning(std::string_view first, std::string_view next) {
    Line(colour::kYellow, "kel: WARNING: ", first);
    Line(colour::kYellow, "kel:          ", next);
  }
  // "kel: MESSAGE" for what is no failure, such as a wait; never coloured.
  void Note(std::string_view message) { err_ << "kel: " << message << '\n'; }
  // Makes the line written so far appear at once.
  void Flush() { err_.flush(); }

 private:
  void Line(std::string_view paint, std::string_view prefix, std::string_view message) {
    if (colour_) {
      err_ << paint << prefix << colour::kReset;
    } else {
      err_ << prefix;
    }
    err_ << message << '\n';
  }

  std::ostream& err_;
  bool colour_;
};

}  // namespace kel::report
