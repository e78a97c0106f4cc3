#include "cmd/cmd.h"

namespace kel::cmd {

ExitStatus EachName(Context& ctx, const Words& names, ExitStatus (*handle)(Context&, const std::string&)) {
  ExitStatus status = ExitStatus::kSuccess;
  for (const std::string& name : names) {
    if (ExitStatus code = handle(ctx, name); code != ExitStatus::kSuccess) status = code;
    if (status == ExitStatus::kInterrupted) break;
  }
  return status;
}

}  // namespace kel::cmd
