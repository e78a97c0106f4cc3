// The pacman.conf audit over a file of fuzzed bytes: the output is nothing
// but whole warnings, the signature warning quotes a SigLevel the file holds
// (or "(unset)") and only when there is an [aur-mirror] header, and every
// repository warned about is a header of the file, in file order.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz.h"
#include "preflight/preflight.h"

namespace {

using kel::text::Trim;

const std::string kSigHead = "kel: WARNING: [aur-mirror] SigLevel is ";
const std::string kSigTail = ", not 'Required'.";
const std::string kSigHint =
    "kel:          Unsigned or untrusted AUR builds could be installed. "
    "Set 'SigLevel = Required' for [aur-mirror] in /etc/pacman.conf.";
const std::string kRepoHead = "kel: WARNING: repo [";
const std::string kRepoTail = "] looks like a public/binary AUR source.";
const std::string kRepoHint =
    "kel:          kel expects AUR packages only via the signed [aur-mirror]; review this repo in /etc/pacman.conf.";

struct Conf {
  std::vector<std::string> headers;  // trimmed names, in file order
  std::vector<std::string> quoted_siglevels{kel::text::Quote("(unset)")};
};

Conf scan(std::string_view file) {
  Conf conf;
  for (const std::string& raw : kel::text::Split(file, '\n')) {
    std::string_view line = Trim(raw);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      conf.headers.emplace_back(Trim(line.substr(1, line.size() - 2)));
    } else if (std::size_t eq = line.find('='); eq != std::string_view::npos && Trim(line.substr(0, eq)) == "SigLevel") {
      conf.quoted_siglevels.push_back(kel::text::Quote(Trim(line.substr(eq + 1))));
    }
  }
  return conf;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = kel::fuzz::ScratchDir() + "/pacman.conf";
  const std::string_view file = kel::fuzz::Bytes(data, size);
  kel::fuzz::WriteFile(path, file);
  std::ostringstream err;
  kel::preflight::SigLevelCheck(path, err);
  const std::string out = err.str();
  if (out.empty()) return 0;

  const Conf conf = scan(file);
  std::vector<std::string> lines = kel::text::Split(out, '\n');
  KEL_CHECK(lines.back().empty() && lines.size() % 2 == 1, out);
  lines.pop_back();
  std::size_t at = 0;
  if (lines[0].starts_with(kSigHead)) {
    KEL_CHECK(contains(conf.headers, "aur-mirror") && lines[1] == kSigHint && lines[0].ends_with(kSigTail), out);
    const std::string quoted = lines[0].substr(kSigHead.size(), lines[0].size() - kSigHead.size() - kSigTail.size());
    KEL_CHECK(contains(conf.quoted_siglevels, quoted), quoted);
    at = 2;
  }
  std::size_t header = 0;
  for (; at < lines.size(); at += 2) {
    const std::string& line = lines[at];
    KEL_CHECK(line.starts_with(kRepoHead) && line.ends_with(kRepoTail) && lines[at + 1] == kRepoHint, out);
    const std::string repo = line.substr(kRepoHead.size(), line.size() - kRepoHead.size() - kRepoTail.size());
    const std::string lower = kel::text::Lower(repo);
    KEL_CHECK(lower.find("aur") != std::string::npos || lower == "alerque" || lower == "archlinuxcn", repo);
    KEL_CHECK(repo != "aur-mirror" && repo != "options", repo);
    while (header < conf.headers.size() && conf.headers[header] != repo) ++header;
    KEL_CHECK(header < conf.headers.size(), repo);
    ++header;
  }
  return 0;
}
