#include "run/run.h"

// Placeholder until the process runner lands.
namespace kel::run {
text::Outcome<std::string> Real::Capture(const std::string&, const Args&) { return {"", text::Error{"not built"}}; }
text::Err Real::Run(const std::string&, const Args&) { return text::Error{"not built"}; }
text::Err Real::RunBar(const std::string&, const std::string&, const Args&) { return text::Error{"not built"}; }
text::Outcome<std::string> LookPath(const std::string&) { return {"", text::Error{"not built"}}; }
}  // namespace kel::run
