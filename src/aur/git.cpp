/*
 * Keeps a bare git clone of each AUR package base, one directory per base under dir_, and answers
 * questions about those clones by running the git program through the runner. Every git call goes
 * through Git, which adds a stall limit and the clone's git dir, and turns a failed run into an
 * error that ends with the last line git wrote. Update must run before the readers, since it
 * creates the clone and fetches master into the same ref name that Head, InHistory, Count and Log
 * read. KnownHead reads that ref from the files instead of running git.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "aur/aur.h"
#include "io/io.h"

namespace kel::aur {

namespace {

// The AUR keeps every package base on its master branch.
constexpr const char* kBranch = "refs/heads/master";

// The last non-blank line of git's stderr, trimmed and with control characters escaped; "" when
// every line is blank.
std::string LastLine(std::string_view errors) {
  std::string_view last;
  for (std::string_view line : text::SplitViews(errors, '\n')) {
    if (!text::Trim(line).empty()) last = text::Trim(line);
  }
  return text::EscapeControls(last);
}

// A small file's text; "" when it cannot be read.
std::string Slurp(const std::string& path) {
  io::Fd fd;
  if (fd.Open(path) != 0) return "";
  std::string text;
  if (io::ReadAll(fd.Get(), path, text)) return "";
  return text;
}

// Seconds since the epoch of the last change of path; 0 when there is none.
std::int64_t ModifiedAt(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Only whole seconds are kept, so a fetch in the same second as the AUR's change compares as
  // equal.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// Trailing slashes are dropped first, so url "u//" with base "foo" gives "u/foo.git".
std::string BaseUrl(const std::string& url, const std::string& base) {
  std::string out = url;
  while (out.ends_with('/')) out.pop_back();
  return out + "/" + base + ".git";
}

}  // namespace

// Abbreviated ids and upper-case hex do not count.
bool IsCommitId(const std::string& text) {
  return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string Repos::Dir(const std::string& base) const { return text::JoinPath({dir_, base + ".git"}); }

// git is given the base's clone through --git-dir, and its transfers stop once they stay under 1
// byte a second for timeout_seconds.
error::Outcome<std::string> Repos::Git(const std::string& base, const std::string& what, const Words& args) {
  // A stalled transfer ends after the time limit, as a stalled request does.
  Words all = {"-c", "http.lowSpeedLimit=1", "-c", "http.lowSpeedTime=" + std::to_string(where_.timeout_seconds),
               "--git-dir=" + Dir(base)};
  all.insert(all.end(), args.begin(), args.end());
  run::Captured ran = runner_.Capture("git", all);
  if (ran.failure) {
    std::string message = "git " + what + " of " + base + " failed: " + ran.failure->message;
    // A failed fetch reads as "git fetch from URL of foo failed: REASON: LAST_LINE", without the
    // last part when git wrote nothing.
    if (const std::string last = LastLine(ran.errors); !last.empty()) message += ": " + last;
    return {{}, error::Error{message}};
  }
  return {std::string(ran.out.View()), std::nullopt};
}

error::Err Repos::Update(const std::string& base, std::int64_t last_modified) {
  const std::string dir = Dir(base);
  std::error_code ec;
  // A directory without HEAD counts as no clone, so it is made and init run again before the
  // fetch.
  if (!std::filesystem::exists(dir + "/HEAD", ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return error::Error{"mkdir " + dir + ": " + text::LowerInitial(ec.message())};
    if (auto init = Git(base, "init", {"init", "--bare", "--quiet"}); init.err) return init.err;
  } else if (last_modified != 0 && ModifiedAt(dir + "/FETCH_HEAD") > last_modified) {
    return std::nullopt;
  }
  // Counts each fetch that is tried, including ones that fail.
  ++fetches_;
  const std::string url = BaseUrl(where_.url, base);
  auto fetched = Git(base, "fetch from " + url,
                     {"fetch", "--quiet", "--no-tags", "--force", url, std::string("+") + kBranch + ":" + kBranch});
  return fetched.err;
}

error::Outcome<Commit> Repos::At(const std::string& base, const std::string& commit) {
  // "^{commit}" makes git refuse an id that names no commit, and "--" keeps the id from being read
  // as a path; the output is the full id and the committer time.
  auto shown = Git(base, "log", {"log", "-1", "--format=%H %ct", commit + "^{commit}", "--"});
  if (shown.err) {
    return {{},
            error::Error{base + ": the AUR's history has no commit " + commit.substr(0, 7) + " (" + shown.err->message +
                         ")"}};
  }
  Commit c;
  std::string_view line = text::Trim(shown.value);
  c.id = std::string(text::NextField(line));
  // A missing or unreadable time field becomes 0.
  c.time = std::strtoll(std::string(text::NextField(line)).c_str(), nullptr, 10);
  if (!IsCommitId(c.id)) return {{}, error::Error{"git log of " + base + " gave no commit"}};
  return {c, std::nullopt};
}

error::Outcome<Commit> Repos::Head(const std::string& base) { return At(base, kBranch); }

error::Err Repos::InHistory(const std::string& base, const std::string& commit) {
  // At runs first, so a commit the clone does not know is reported as missing rather than as
  // dropped by a forced push.
  if (auto known = At(base, commit); known.err) return known.err;
  // None of the commits up to commit is missing from the head's history.
  auto outside = Git(base, "rev-list", {"rev-list", "--count", std::string(kBranch) + ".." + commit, "--"});
  if (outside.err) return outside.err;
  if (text::Trim(outside.value) == "0") return std::nullopt;
  return error::Error{base + ": the approved commit " + commit.substr(0, 7) +
                      " is no longer in the AUR's history (a forced push dropped it); review the package anew"};
}

std::string Repos::KnownHead(const std::string& base) const {
  const std::string dir = Dir(base);
  std::string ref = Slurp(dir + "/" + kBranch);
  if (ref.empty()) {
    // A clone that git has packed keeps its refs in one file.
    const std::string packed = Slurp(dir + "/packed-refs");
    for (std::string_view line : text::SplitViews(packed, '\n')) {
      // A packed-refs line is the 40-digit id, a space, then the ref name starting at byte 41;
      // comment and "^" lines do not match, and the last matching line wins.
      if (line.size() > 41 && line.substr(41) == kBranch) ref = std::string(line.substr(0, 40));
    }
  }
  // The trim drops the newline of a loose ref file; anything that is not then a full id yields "".
  ref = std::string(text::Trim(ref));
  return IsCommitId(ref) ? ref : "";
}

error::Outcome<std::size_t> Repos::Count(const std::string& base, const std::string& from) {
  // Counts the commits on master that from cannot reach: a from three commits behind the head
  // gives 3.
  auto counted = Git(base, "rev-list", {"rev-list", "--count", from + ".." + kBranch, "--"});
  if (counted.err) return {0, counted.err};
  return {static_cast<std::size_t>(std::strtoull(counted.value.c_str(), nullptr, 10)), std::nullopt};
}

error::Outcome<std::string> Repos::Log(const std::string& base, const std::string& from) {
  return Git(base, "log", {"log", "--oneline", "--no-decorate", "--no-color", from + ".." + kBranch, "--"});
}

error::Outcome<std::string> Repos::Diff(const std::string& base, const std::string& from, const std::string& to) {
  return Git(base, "diff", {"diff", "--no-color", "--no-ext-diff", "--no-textconv", from, to, "--"});
}

error::Outcome<Words> Repos::Files(const std::string& base, const std::string& commit) {
  // -z separates paths with NUL, so paths holding newlines or quotes arrive as they are; empty
  // pieces, such as the one after the final NUL, are dropped.
  auto listed = Git(base, "ls-tree", {"ls-tree", "-r", "-z", "--name-only", commit, "--"});
  if (listed.err) return {{}, listed.err};
  Words files;
  for (std::string_view path : text::SplitViews(listed.value, '\0')) {
    if (!path.empty()) files.emplace_back(path);
  }
  std::sort(files.begin(), files.end());
  return {std::move(files), std::nullopt};
}

error::Outcome<std::string> Repos::Read(const std::string& base, const std::string& commit, const std::string& path) {
  // commit:path names the blob at path in that commit's tree.
  return Git(base, "cat-file", {"cat-file", "blob", commit + ":" + path});
}

// Accepts lines such as "install = foo.install" with any spaces; "installx = y" is skipped because
// "x" follows the seven letters, and so is an empty value. The set drops repeats and sorts.
Words Scriptlets(const std::string& srcinfo) {
  std::set<std::string> found;
  for (std::string_view line : text::SplitViews(srcinfo, '\n')) {
    line = text::Trim(line);
    if (!line.starts_with("install")) continue;
    line.remove_prefix(7);
    line = text::Trim(line);
    if (!line.starts_with('=')) continue;
    const std::string_view file = text::Trim(line.substr(1));
    if (!file.empty()) found.emplace(file);
  }
  return Words(found.begin(), found.end());
}

}  // namespace kel::aur
