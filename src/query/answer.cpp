#include "query/answer.h"

#include <algorithm>

#include "text/text.h"

namespace kel::query {

namespace {

bool StartsWithFold(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && text::EqualFold(line.substr(0, prefix.size()), prefix);
}

// The error stream's lines, trimmed, the blank ones left out.
std::vector<std::string_view> Lines(std::string_view errors) {
  std::vector<std::string_view> kept;
  for (std::string_view line : text::SplitViews(errors, '\n')) {
    line = text::Trim(line);
    if (!line.empty()) kept.push_back(line);
  }
  return kept;
}

bool Between(std::string_view line, std::string_view head, std::string_view tail) {
  return line.size() > head.size() + tail.size() && line.starts_with(head) && line.ends_with(tail);
}

bool PackageNotFound(std::string_view line) { return Between(line, "error: package '", "' was not found"); }

// pacman 7.1 says so where 6.0 and 7.0 said nothing.
bool GroupNotFound(std::string_view line) { return Between(line, "error: package group '", "' was not found"); }

// flatpak info's "no": "error: ID/*unspecified*/*unspecified* not
// installed", or "error: Invalid id NAME: ..." for a name that is no app id
// (a display name, which kel looks up next).
bool FlatpakHoldsNone(std::string_view line) {
  return line.starts_with("error: Invalid id ") || (line.starts_with("error: ") && line.ends_with("not installed"));
}

// Whether line is part of the tool's "no" rather than a sign of trouble.
bool PartOfNo(std::string_view line, No no) {
  switch (no) {
    case No::kPackageNotFound: return PackageNotFound(line);
    case No::kNoGroup: return GroupNotFound(line);
    case No::kFlatpakError: return FlatpakHoldsNone(line);
    case No::kNever:
    case No::kSilent: break;
  }
  return false;
}

bool Warning(std::string_view line) { return StartsWithFold(line, "warning:"); }

// The one warning after which a "no" cannot be known: a sync database that
// is not there (`database file for 'extra' does not exist`).
bool MissingDatabase(std::string_view line) {
  return line.starts_with("warning: database file for '") && line.find("' does not exist") != std::string_view::npos;
}

bool ExitedWithOne(const run::Captured& reply) { return reply.failure && reply.failure->message == "exit status 1"; }

// Line i, and the line after it when line i ends in a colon: the reason
// that a message such as "failed to initialize alpm library:" goes on to.
std::string WithReason(const std::vector<std::string_view>& lines, std::size_t i) {
  std::string line(lines[i]);
  if (line.ends_with(':') && i + 1 < lines.size()) {
    line += ' ';
    line += lines[i + 1];
  }
  return line;
}

std::string Quoted(std::string_view tool, std::string_view line) {
  std::string said(tool);
  said += ": ";
  text::AppendEscaped(said, line);
  return said;
}

}  // namespace

Answer Judge(std::string_view tool, const run::Captured& reply, No no, bool optional) {
  Answer answer;
  if (reply.failure && reply.not_found) {
    if (optional) {
      answer.verdict = Verdict::kAbsent;
    } else {
      answer.verdict = Verdict::kFailed;
      answer.failure = std::string(tool) + ": " + reply.failure->message;
    }
    return answer;
  }
  // Warnings are shown and set aside; of the rest, the first error line,
  // else the first line that is no part of the "no", is the trouble.
  const std::vector<std::string_view> said = Lines(reply.errors);
  std::string missing_database, error, other;
  for (std::size_t i = 0; i < said.size(); ++i) {
    const std::string_view line = said[i];
    if (Warning(line)) {
      if (MissingDatabase(line) && missing_database.empty()) missing_database = line;
      answer.notes.push_back(Quoted(tool, line));
    } else if (reply.failure && PartOfNo(line, no)) {
      continue;
    } else if (error.empty() && StartsWithFold(line, "error:")) {
      error = WithReason(said, i);
    } else if (other.empty()) {
      other = WithReason(said, i);
    }
  }
  if (!reply.failure && error.empty()) return answer;
  const bool no_said = reply.failure && no != No::kNever && ExitedWithOne(reply) && error.empty() && other.empty();
  if (no_said && missing_database.empty()) {
    answer.verdict = Verdict::kNo;
    return answer;
  }
  answer.verdict = Verdict::kFailed;
  std::string trouble = !error.empty() ? error : !other.empty() ? other : missing_database;
  if (no_said) trouble = missing_database;
  if (!trouble.empty()) {
    answer.failure = Quoted(tool, trouble);
    // The line that is the failure is not said twice.
    const std::string failure = answer.failure;
    std::erase(answer.notes, failure);
  } else {
    answer.failure = std::string(tool) + ": " + reply.failure->message;
  }
  return answer;
}

void TellNotes(report::Reporter& report, const Answer& answer) {
  for (const std::string& note : answer.notes) report.Note(note);
}

void TellFailure(report::Reporter& report, const Answer& answer) {
  if (answer.Failed()) report.Error(answer.failure);
}

bool Tell(report::Reporter& report, const Answer& answer) {
  TellNotes(report, answer);
  TellFailure(report, answer);
  return answer.Failed();
}

}  // namespace kel::query
