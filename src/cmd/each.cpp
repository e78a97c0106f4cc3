/*
 * Holds the steps that commands share. StepStatus turns a finished run into an exit status. Ask
 * captures a tool's reply and judges it, then has TellAnswer report the answer's notes and
 * failure. EachName applies a handler to every name.
 */
#include "cmd/cmd.h"

namespace kel::cmd {

ExitStatus StepStatus(Context& ctx, std::string_view what, const run::Ran& step) {
  // The failure is reported even when the step was also stopped. In that case the stop status wins
  // over kFailure.
  if (step.failure) ctx.report.Error(std::string(what) + " failed: " + step.failure->message);
  if (step.Stopped()) return report::StopStatus(step.stop_signal);
  return step.failure ? ExitStatus::kFailure : ExitStatus::kSuccess;
}

bool TellAnswer(Context& ctx, const query::Answer& answer) {
  for (const std::string& note : answer.notes) {
    // A note that ctx.warned already holds is not said again, so repeated questions repeat no
    // notes.
    if (ctx.warned.insert(note).second) ctx.report.Note(note);
  }
  query::TellFailure(ctx.report, answer);
  return answer.Failed();
}

Asked Ask(Context& ctx, const std::string& tool, const Words& args, query::No no) {
  Asked asked;
  asked.reply = ctx.runner.Capture(tool, args);
  if (asked.reply.Stopped()) {
    asked.stop = report::StopStatus(asked.reply.stop_signal);
    return asked;
  }
  // The last argument is true only when the tool is flatpak.
  asked.answer = query::Judge(tool, asked.reply, no, tool == "flatpak");
  if (TellAnswer(ctx, asked.answer)) asked.stop = ExitStatus::kFailure;
  return asked;
}

ExitStatus EachName(Context& ctx, const Words& names, ExitStatus (*handle)(Context&, const std::string&)) {
  ExitStatus status = ExitStatus::kSuccess;
  for (const std::string& name : names) {
    // Status keeps the last status that was not a success; a later success does not reset it.
    if (ExitStatus code = handle(ctx, name); code != ExitStatus::kSuccess) status = code;
    if (report::IsStop(status)) break;
  }
  return status;
}

}  // namespace kel::cmd
