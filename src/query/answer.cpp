#include "query/answer.h"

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

bool PackageNotFound(std::string_view line) {
  constexpr std::string_view kHead = "error: package '";
  constexpr std::string_view kTail = "' was not found";
  return line.size() > kHead.size() + kTail.size() && line.starts_with(kHead) && line.ends_with(kTail);
}

// Whether line is part of the tool's "no" rather than a sign of trouble.
bool PartOfNo(std::string_view line, No no) {
  switch (no) {
    case No::kPackageNotFound: return PackageNotFound(line);
    case No::kFlatpakError: return line.starts_with("error: ");
    case No::kNever:
    case No::kSilent: break;
  }
  return false;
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
  const std::vector<std::string_view> said = Lines(reply.errors);
  if (!reply.failure) {
    // A tool that answers may still have had trouble with part of its data
    // (a sync database missing or unreadable): the user is told.
    for (std::string_view line : said) {
      if (StartsWithFold(line, "warning:") || StartsWithFold(line, "error:"))
        answer.notes.push_back(Quoted(tool, line));
    }
    return answer;
  }
  if (reply.not_found && optional) {
    answer.verdict = Verdict::kAbsent;
    return answer;
  }
  std::string trouble;
  for (std::size_t i = 0; i < said.size(); ++i) {
    if (!PartOfNo(said[i], no)) {
      trouble = WithReason(said, i);
      break;
    }
  }
  if (no != No::kNever && ExitedWithOne(reply) && trouble.empty()) {
    answer.verdict = Verdict::kNo;
    return answer;
  }
  answer.verdict = Verdict::kFailed;
  if (trouble.empty() && !said.empty()) trouble = WithReason(said, 0);
  if (!trouble.empty() && !reply.not_found) {
    answer.failure = Quoted(tool, trouble);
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
