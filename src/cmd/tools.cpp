#include "cmd/tools.h"

#include "text/text.h"

namespace kel::cmd {

Answer Ask(Context& ctx, const std::string& program, const run::Args& args) {
  error::Outcome<std::string> captured = ctx.runner.Capture(program, args);
  return {std::move(captured.value), "", std::move(captured.err), ctx.runner.Interrupted()};
}

namespace {

// The line that says what went wrong: the first "error:" line, else the
// first line with anything on it.
std::string_view firstErrorLine(std::string_view errors) {
  std::string_view first;
  for (std::string_view line : text::SplitViews(errors, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("error:")) return line;
    if (first.empty() && !text::Trim(line).empty()) first = line;
  }
  return first;
}

}  // namespace

ExitStatus ToolFailed(Context& ctx, std::string_view tool, const Answer& answer) {
  if (answer.interrupted) return ExitStatus::kInterrupted;
  std::string_view said = firstErrorLine(answer.errors);
  const std::string text = said.empty() && answer.failure ? answer.failure->message : Shown(said);
  ctx.report.Error(std::string(tool) + ": " + text);
  return ExitStatus::kFailure;
}

bool HaveFlatpak() { return !run::LookPath("flatpak").err; }

std::optional<ExitStatus> CheckSudo(Context& ctx) {
  const config::Config& config = ctx.Config();
  if (config::BareProgramName(config.Sudo)) return std::nullopt;
  ctx.report.Error("invalid sudo program " + text::Quote(config.Sudo) + " (from " + config.SudoFrom +
                   "; a program name such as sudo, doas or run0)");
  return ExitStatus::kUsage;
}

error::Err RunPacman(Context& ctx, std::string_view operation, const Words& names) {
  run::Args args = {"pacman", std::string(operation)};
  args.insert(args.end(), ctx.options.pacman.begin(), ctx.options.pacman.end());
  if (!names.empty()) {
    args.emplace_back("--");
    args.insert(args.end(), names.begin(), names.end());
  }
  return ctx.runner.Run(ctx.Config().Sudo, args);
}

std::string Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const text::Rune rune = text::DecodeRune(text);
    const std::string_view bytes = text.substr(0, rune.width);
    text.remove_prefix(rune.width);
    const char32_t r = rune.value;
    const bool control = r == static_cast<char32_t>(-1) || r < 0x20 || r == 0x7f || (r >= 0x80 && r < 0xa0);
    if (!control) {
      out += bytes;
      continue;
    }
    const std::string quoted = text::Quote(bytes);
    out.append(quoted, 1, quoted.size() - 2);
  }
  return out;
}

}  // namespace kel::cmd
