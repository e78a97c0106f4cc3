/*
 * Finds pacman's .pacnew and .pacsave files under a root's etc and reports them, splitting those
 * whose change time is at or after a given moment from older ones. Now reads that moment from the
 * real-time clock, so Now taken before a pacman step and TellLeftovers called after it report what
 * the step made. Fresh files are listed one by one and sorted; older ones are only counted.
 */
#include "cmd/leftovers.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "text/text.h"

namespace kel::cmd {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHint = "review them with `sudo pacdiff`, from pacman-contrib";

// pacman's names: FILE.pacnew, FILE.pacsave, and FILE.pacsave.N when an
// older .pacsave stood in the way.
bool IsLeftover(std::string_view name) {
  if (name.ends_with(".pacnew") || name.ends_with(".pacsave")) return true;
  const std::size_t at = name.rfind(".pacsave.");
  // at + 9 steps past the nine characters of ".pacsave."; a name that ends right there, such as
  // "x.pacsave.", has no number and is no leftover.
  if (at == std::string_view::npos || at + 9 == name.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(at + 9), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool Before(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

std::timespec Now() {
  std::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

void TellLeftovers(report::Reporter& report, const std::string& root, std::timespec since) {
  const std::string etc = text::JoinPath({root, "etc"});
  std::vector<std::string> fresh;
  std::size_t older = 0;
  std::error_code ec;
  // What cannot be read (a directory only root may list) is passed over.
  for (fs::recursive_directory_iterator it(etc, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsLeftover(name)) continue;
    struct stat st {};
    // lstat does not follow links, so a symlink named like a leftover fails S_ISREG and is
    // skipped; only regular files are counted.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Before is strict, so a file whose change time equals since exactly counts as fresh.
    if (Before(st.st_ctim, since)) {
      ++older;
    } else {
      fresh.push_back(it->path().string());
    }
  }
  std::sort(fresh.begin(), fresh.end());
  const std::string kinds = ".pacnew/.pacsave file" + std::string(older == 1 ? "" : "s");
  if (fresh.empty()) {
    if (older > 0)
      report.Note(std::to_string(older) + " " + kinds + (older == 1 ? " waits" : " wait") + " under " + etc + " (" +
                  std::string(kHint) + ")");
    return;
  }
  std::string list = "pacman left configuration files to merge (" + std::string(kHint) + "):";
  for (const std::string& path : fresh) list += "\n  " + text::EscapeControls(path);
  report.Note(list);
  if (older > 0) report.Note("and " + std::to_string(older) + " older " + kinds + " under " + etc);
}

}  // namespace kel::cmd
