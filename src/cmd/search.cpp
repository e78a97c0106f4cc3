#include "cmd/cmd.h"
#include "query/query.h"
#include "text/text.h"

namespace kel::cmd {

ExitStatus Search(Context& ctx, const Words& words) {
  const std::string term(text::Trim(text::JoinWords(words, " ")));
  if (term.empty()) {
    ctx.report.Error("search requires a term (usage: kel search <term>)");
    return ExitStatus::kUsage;
  }
  int stop_signal = 0;
  const std::vector<query::Result> results = query::Search(ctx.runner, term, stop_signal);
  if (stop_signal != 0) return report::StopStatus(stop_signal);
  ctx.out << query::Format(results, ctx.colour_out);
  return ExitStatus::kSuccess;
}

}  // namespace kel::cmd
