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
  std::size_t size = 0;
  for (const Result& r : results) size += r.Source.size() + r.Name.size() + r.Version.size() + r.Desc.size() + 24;
  std::string out;
  out.reserve(size);
  for (const Result& r : results) {
    out += '[';
    out += r.Source;
    out += "] ";
    out += r.Name;
    out += ' ';
    out += r.Version;
    if (r.Installed) out += " [installed]";
    out += '\n';
    if (!r.Desc.empty()) {
      out += "    ";
      out += r.Desc;
      out += '\n';
    }
  }
  return out;
}

}  // namespace kel::query
