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
  const std::vector<query::Result> results = query::Search(ctx.runner, term);
  if (ctx.runner.Interrupted()) return ExitStatus::kInterrupted;
  ctx.out << query::Format(results, ctx.colour_out);
  return ExitStatus::kSuccess;
}

}  // namespace kel::cmd
