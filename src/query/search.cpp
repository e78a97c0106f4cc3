#include "query/query.h"

namespace kel::query {

std::vector<Result> Search(run::Runner& runner, const std::string& term) {
  // Both tools always run; a failure only means fewer hits.
  const std::string pacman = runner.Capture("pacman", {"-Ss", "--", term}).value;
  if (runner.Interrupted()) return {};
  const std::string flatpak = runner.Capture("flatpak", {"search", "--", term}).value;
  std::vector<Result> results = ParsePacman(pacman);
  for (Result& r : ParseFlatpak(flatpak)) results.push_back(std::move(r));
  return results;
}

std::string Format(const std::vector<Result>& results) {
  if (results.empty()) return "no results\n";
  std::string out;
  for (const Result& r : results) {
    out += "[" + r.Source + "] " + r.Name + " " + r.Version + (r.Installed ? " [installed]" : "") + "\n";
    if (!r.Desc.empty()) out += "    " + r.Desc + "\n";
  }
  return out;
}

}  // namespace kel::query
