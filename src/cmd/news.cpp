#include "news/news.h"

#include <algorithm>

#include "cmd/cmd.h"
#include "cmd/tools.h"
#include "io/io.h"
#include "text/text.h"

namespace kel::cmd {

namespace {

// The feed's bytes through curl, with the time limit and a size bound; a
// failure's reason when it cannot be had.
std::optional<std::string> Fetch(Context& ctx, const std::string& url, std::string& failed) {
  const run::Captured got =
      ctx.runner.Capture("curl", {"--silent", "--show-error", "--fail", "--location", "--max-time", "10",
                                  "--max-filesize", "4194304", "--proto", "=https,http", "--", url});
  // Without curl (pacman's own downloads need it), there is no news to show.
  if (got.Stopped() || got.not_found) return std::nullopt;
  if (got.failure) {
    std::string said(text::Trim(got.errors));
    if (const std::size_t line = said.find('\n'); line != std::string::npos) said.resize(line);
    failed = said.empty() ? got.failure->message : Shown(said);
    return std::nullopt;
  }
  return std::string(got.out.View());
}

std::string Lines(const std::vector<news::Item>& items) {
  std::string lines = "news since the last update:";
  for (const news::Item& item : items) {
    lines += "\n  " + news::Day(item.date) + " " + Shown(item.title) + "\n    " + Shown(item.link);
  }
  return lines;
}

// The answer to "Continue with the update? [Y/n]": yes unless it is n or no.
bool Continue(Context& ctx) {
  ctx.out << "Continue with the update? [Y/n] ";
  if (!ctx.out.flush()) {
    ctx.out.clear();
    return true;
  }
  io::StreamSource source(ctx.in.rdbuf());
  io::LineReader reader(source, "stdin", io::kLineBuffer, 1);
  std::string answer;
  if (!reader.Next(answer)) return true;
  const std::string said = text::Lower(text::Trim(answer));
  return said != "n" && said != "no";
}

}  // namespace

std::optional<ExitStatus> ShowNews(Context& ctx) {
  const config::Config& config = ctx.Config();
  if (!config.news) return std::nullopt;
  std::string failed;
  const std::optional<std::string> feed = Fetch(ctx, config.news_url, failed);
  if (!feed) {
    if (!failed.empty()) ctx.report.Warning("could not read the news at " + Shown(config.news_url) + ": " + failed);
    return std::nullopt;
  }
  const std::optional<std::vector<news::Item>> items = news::Parse(*feed);
  if (!items) {
    ctx.report.Warning("could not read the news at " + Shown(config.news_url) + ": not an RSS feed");
    return std::nullopt;
  }
  const std::string state = text::JoinPath({config::StateDir(), "news"});
  // The first time, what is older than 30 days is old news.
  const std::time_t since = news::ReadSeen(state).value_or(std::time(nullptr) - 30 * 24 * 60 * 60);
  const std::vector<news::Item> fresh = news::Newer(*items, since);
  if (fresh.empty()) return std::nullopt;
  ctx.report.Note(Lines(fresh));
  if (!news::WriteSeen(state, fresh.back().date)) {
    ctx.report.Warning("could not keep the date of the news shown in " + state);
  }
  if (ctx.options.noconfirm || !ctx.terminal_in || Continue(ctx)) return std::nullopt;
  ctx.report.Error("update stopped; read the news, then run kel update again");
  return ExitStatus::kFailure;
}

}  // namespace kel::cmd
