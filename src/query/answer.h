// What pacman or flatpak said when kel asked it something: an answer, a
// "no", a tool that is not installed, or a failure to report. Every
// question kel asks either tool goes through Judge, so that a failure is
// never taken for "not found".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"
#include "run/run.h"

namespace kel::query {

// How the tool says "no" to this question, as opposed to failing.
enum class No {
  kNever,  // it has no "no": any failure is a failure (flatpak search, list)
  // Each is exit status 1 with nothing else on the error stream than
  // warnings and:
  kSilent,           // nothing (pacman -Ss, -Qu, -Qe, -Qdtq, -Qmq)
  kNoGroup,          // nothing, or "error: package group 'NAME' was not found" (pacman -Sg; 7.1 says so)
  kPackageNotFound,  // "error: package 'NAME' was not found" lines (pacman -Si, -Qi, -Q)
  kFlatpakError,     // "error: ... not installed", "error: Invalid id ..." (flatpak info)
};

enum class Verdict {
  kYes,     // it answered
  kNo,      // it said "not offered" or "not installed"
  kAbsent,  // an optional tool that is not on PATH
  kFailed,  // it could not answer
};

struct Answer {
  Verdict verdict = Verdict::kYes;
  // "TOOL: warning: ..." lines it printed, shown; they decide nothing but
  // for a sync database that is missing, without which a "no" cannot be
  // known.
  std::vector<std::string> notes;
  // "TOOL: TEXT": its first error line, or how it ended when it printed none.
  std::string failure;

  bool Yes() const { return verdict == Verdict::kYes; }
  bool Failed() const { return verdict == Verdict::kFailed; }
};

// What tool's captured reply to a question means. An "error:" line is a
// failure whatever the exit status; a tool that fails is never a "no". A
// tool that is not on PATH is absent when it is optional, else a failure.
Answer Judge(std::string_view tool, const run::Captured& reply, No no, bool optional);

// "kel: " lines for the answer's notes; for its failure.
void TellNotes(report::Reporter& report, const Answer& answer);
void TellFailure(report::Reporter& report, const Answer& answer);
// Both; true when the answer is a failure.
bool Tell(report::Reporter& report, const Answer& answer);

}  // namespace kel::query
