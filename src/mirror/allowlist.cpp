#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "mirror/mirror.h"

namespace kel::mirror {

namespace {

constexpr std::string_view kNameKey = "- name:";
constexpr std::string_view kExplicitNote = "note: explicit";
constexpr mode_t kDefaultMode = 0644;

// The value of a name line, wherever it stands and however it is indented.
std::optional<std::string> nameValue(std::string_view line) {
  std::string_view trimmed = text::Trim(line);
  if (!trimmed.starts_with(kNameKey)) return std::nullopt;
  return std::string(text::Trim(trimmed.substr(kNameKey.size())));
}

std::string entry(std::string_view indent, const std::string& name, bool is_explicit) {
  const std::string inner = std::string(indent) + "  ";
  return std::string(indent) + "- name: " + name + "\n" + inner + "approved: true\n" + inner +
         "note: " + (is_explicit ? "explicit" : "dependency") + "\n";
}

// One line of a file: where it starts and its bytes without the line feed.
struct Line {
  std::size_t begin;
  std::string_view text;
};

// The pieces of the file between line feeds: a file that ends with one has
// an empty last piece, as an empty file has a single one.
std::vector<Line> linesOf(std::string_view content) {
  std::vector<Line> lines;
  for (std::size_t begin = 0;;) {
    std::size_t end = content.find('\n', begin);
    if (end == std::string_view::npos) end = content.size();
    lines.push_back({begin, content.substr(begin, end - begin)});
    if (end == content.size()) return lines;
    begin = end + 1;
  }
}

bool isBlank(std::string_view line) { return text::Trim(line).empty(); }

// The bytes of white space that a line starts with.
std::size_t indentOf(std::string_view line) {
  std::string_view trimmed = text::Trim(line);
  return trimmed.empty() ? line.size() : static_cast<std::size_t>(trimmed.data() - line.data());
}

// One past the last line of the entry whose name line is lines[at]: the
// lines below it indented deeper than its dash, with the blank lines between
// them, but not the blank lines after them.
std::size_t entryEnd(const std::vector<Line>& lines, std::size_t at) {
  const std::size_t dash = indentOf(lines[at].text);
  std::size_t end = at + 1;
  for (std::size_t i = at + 1; i < lines.size(); ++i) {
    if (isBlank(lines[i].text)) continue;
    if (indentOf(lines[i].text) <= dash) break;
    end = i + 1;
  }
  return end;
}

std::optional<std::size_t> lastNameLine(const std::vector<Line>& lines) {
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (nameValue(lines[i].text)) return i;
  }
  return std::nullopt;
}

// A file with entries added, and where they went.
struct Appended {
  std::string content;
  std::optional<std::size_t> last_entry;  // the name line they follow, if any
  std::size_t after;                      // lines of the old file above them
  std::vector<std::size_t> name_lines;    // the lines of their names
};

Appended appended(const std::string& old, const Names& names, const NameSet& explicit_names) {
  const std::vector<Line> lines = linesOf(old);
  Appended edit;
  edit.last_entry = lastNameLine(lines);
  std::string indent = "      ";
  // At the end: after the empty piece that a final line feed leaves, or
  // after a last line that gets its line feed now.
  edit.after = lines.back().text.empty() ? lines.size() - 1 : lines.size();
  if (edit.last_entry) {
    indent = old.substr(lines[*edit.last_entry].begin, indentOf(lines[*edit.last_entry].text));
    edit.after = entryEnd(lines, *edit.last_entry);
  }
  const std::size_t at = edit.after < lines.size() ? lines[edit.after].begin : old.size();
  std::string added;
  // Without this the first new line would join the line above it.
  if (at == old.size() && !old.empty() && old.back() != '\n') added += '\n';
  for (std::size_t i = 0; i < names.size(); ++i) {
    edit.name_lines.push_back(edit.after + 3 * i);
    added += entry(indent, names[i], explicit_names.contains(names[i]));
  }
  edit.content = old.substr(0, at) + added + old.substr(at);
  return edit;
}

// The kept pieces joined with line feeds again: a file that ended with one
// still does, since its empty last piece is never part of an entry.
std::string removed(const std::string& old, const NameSet& doomed) {
  const std::vector<Line> lines = linesOf(old);
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size();) {
    std::optional<std::string> name = nameValue(lines[i].text);
    if (name && doomed.contains(*name)) {
      i = entryEnd(lines, i);
    } else {
      kept.emplace_back(lines[i++].text);
    }
  }
  return text::JoinWords(kept, "\n");
}

text::Error refusal(const std::string& path, const std::string& reason) {
  return text::Error{path + ": " + reason + "; nothing changed"};
}

// A file that was valid YAML must stay so, with every new entry an item of
// the list that holds its entries. A file that was not is kel's own
// business: nothing is lost by editing it line by line as ever.
text::Err checkAppended(const std::string& path, const std::string& old, const Appended& edit, const Names& names) {
  const YamlView before = ReadYaml(old);
  if (!before.valid) return std::nullopt;
  const YamlView after = ReadYaml(edit.content);

  std::optional<std::uint64_t> list;
  if (edit.last_entry) {
    for (const YamlEntry& e : before.entries) {
      if (e.line == *edit.last_entry) list = e.list;
    }
  }
  bool placed = after.valid;
  for (std::size_t i = 0; placed && i < names.size(); ++i) {
    auto found = std::find_if(after.entries.begin(), after.entries.end(),
                              [&](const YamlEntry& e) { return e.line == edit.name_lines[i]; });
    if (found == after.entries.end() || found->name != names[i]) {
      placed = false;
    } else if (!list) {
      list = found->list;
    } else if (found->list != *list) {
      placed = false;
    }
  }
  if (placed) return std::nullopt;

  if (!edit.last_entry && before.flow_list_line) {
    return refusal(path, "the list on line " + std::to_string(*before.flow_list_line + 1) +
                             " is in flow style ([...]), which kel does not edit");
  }
  const std::string where = edit.last_entry ? "entries added after line " + std::to_string(edit.after)
                                            : std::string("it has no entry yet, and entries added at its end");
  if (!after.valid) return refusal(path, where + " would not be valid YAML (" + after.problem + ")");
  return refusal(path, where + " would not be items of the list that holds its entries");
}

// A file that was valid YAML must stay so, and no list that held entries may
// still hold one of the names.
text::Err checkRemoved(const std::string& path, const std::string& old, const std::string& content,
                       const Names& names) {
  const YamlView before = ReadYaml(old);
  if (!before.valid) return std::nullopt;
  const YamlView after = ReadYaml(content);
  if (!after.valid) {
    return refusal(path, "removing " + text::JoinWords(names, ", ") + " would leave invalid YAML (" + after.problem + ")");
  }
  std::unordered_set<std::uint64_t> lists;
  for (const YamlEntry& e : before.entries) lists.insert(e.list);
  const NameSet doomed(names.begin(), names.end());
  for (const YamlEntry& e : after.entries) {
    if (lists.contains(e.list) && doomed.contains(e.name)) {
      return refusal(path, e.name + " would still be listed, on line " + std::to_string(e.line + 1) +
                               ", in a form kel does not edit");
    }
  }
  return std::nullopt;
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t keptMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return kDefaultMode;
  return st.st_mode & 0777;
}

text::Err writeAll(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return text::FileError("write", path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// Fills the temporary file and closes it. The mode is set before the flush
// so that the flush covers it too.
text::Err fillTemp(int fd, const std::string& tmp, const std::string& content, mode_t mode) {
  text::Err err = writeAll(fd, tmp, content);
  if (!err && ::fchmod(fd, mode) != 0) err = text::FileError("chmod", tmp, errno);
  if (!err && ::fsync(fd) != 0) err = text::FileError("sync", tmp, errno);
  if (::close(fd) != 0 && !err) err = text::FileError("close", tmp, errno);
  return err;
}

volatile sig_atomic_t lock_interrupted = 0;

void noteInterrupt(int) { lock_interrupted = 1; }

// Blocks in flock until the lock is free. SIGINT and SIGQUIT, unless kel was
// started with them ignored, end the wait instead of ending kel, and without
// SA_RESTART, so that the blocked flock returns. A signal that lands just
// before flock blocks is honoured once the lock comes free. Returns -1 with
// errno EINTR when the wait was interrupted.
int waitForLock(int fd) {
  constexpr int kSignals[] = {SIGINT, SIGQUIT};
  struct sigaction note {};
  note.sa_handler = noteInterrupt;
  sigemptyset(&note.sa_mask);
  struct sigaction old[2];
  bool caught[2] = {false, false};
  lock_interrupted = 0;
  for (int i = 0; i < 2; ++i) {
    if (::sigaction(kSignals[i], nullptr, &old[i]) == 0 && old[i].sa_handler != SIG_IGN) {
      caught[i] = ::sigaction(kSignals[i], &note, nullptr) == 0;
    }
  }
  int rc = -1;
  int lock_errno = EINTR;
  while (!lock_interrupted) {
    rc = ::flock(fd, LOCK_EX);
    lock_errno = errno;
    if (rc == 0 || lock_errno != EINTR) break;
  }
  for (int i = 0; i < 2; ++i) {
    if (caught[i]) ::sigaction(kSignals[i], &old[i], nullptr);
  }
  if (lock_interrupted) {
    errno = EINTR;
    return -1;
  }
  errno = lock_errno;
  return rc;
}

}  // namespace

text::Outcome<Names> ApprovedNames(const std::string& path) {
  Names names;
  text::Err err = text::ForEachLine(path, [&](const std::string& line) {
    if (std::optional<std::string> name = nameValue(line)) names.push_back(std::move(*name));
    return true;
  });
  if (err) return {{}, err};
  std::sort(names.begin(), names.end());
  return {std::move(names), std::nullopt};
}

text::Outcome<Names> ExplicitNames(const std::string& path) {
  Names names;
  std::string pending;
  text::Err err = text::ForEachLine(path, [&](const std::string& line) {
    if (std::optional<std::string> name = nameValue(line)) {
      pending = std::move(*name);
    } else if (text::Trim(line) == kExplicitNote && !pending.empty()) {
      names.push_back(std::move(pending));
      pending.clear();
    }
    return true;
  });
  if (err) return {{}, err};
  std::sort(names.begin(), names.end());
  return {std::move(names), std::nullopt};
}

text::Err AppendEntries(const std::string& path, const Names& names, const NameSet& explicit_names) {
  text::Outcome<std::string> file = text::ReadFile(path);
  if (file.err) return file.err;
  const Appended edit = appended(file.value, names, explicit_names);
  if (text::Err refused = checkAppended(path, file.value, edit, names)) return refused;
  return atomicWrite(path, edit.content);
}

text::Err RemoveEntries(const std::string& path, const Names& names) {
  const NameSet doomed(names.begin(), names.end());
  text::Outcome<std::string> file = text::ReadFile(path);
  if (file.err) return file.err;
  const std::string content = removed(file.value, doomed);
  if (text::Err refused = checkRemoved(path, file.value, content, names)) return refused;
  return atomicWrite(path, content);
}

text::Err atomicWrite(const std::string& path, const std::string& content) {
  const mode_t mode = keptMode(path);
  const std::string dir = directoryOf(path);
  // A rename is durable only once its directory is flushed too. The
  // directory is opened first, so that one kel cannot flush fails the write
  // before the allowlist is replaced, not after.
  text::OpenFile directory(dir);
  if (directory.fd < 0) return text::FileError("open", dir, directory.open_errno);
  std::string tmp = text::JoinPath({dir, ".allowlist-XXXXXX.tmp"});
  int fd = ::mkostemps(tmp.data(), 4, O_CLOEXEC);
  if (fd < 0) return text::FileError("open", text::JoinPath({dir, ".allowlist-*.tmp"}), errno);
  if (text::Err err = fillTemp(fd, tmp, content, mode)) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int rename_errno = errno;
    ::unlink(tmp.c_str());
    return text::Error{"rename " + tmp + " " + path + ": " + text::Reason(rename_errno)};
  }
  if (::fsync(directory.fd) != 0) return text::FileError("sync", dir, errno);
  return std::nullopt;
}

EditLock::~EditLock() {
  if (fd_ >= 0) ::close(fd_);
}

text::Err EditLock::Acquire(const std::string& path, const std::function<void()>& waiting) {
  const std::string dir = directoryOf(path);
  // Close-on-exec, so that a resolver that outlives a killed kel does not
  // keep the lock.
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return text::FileError("open", dir, errno);
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
  if (errno != EWOULDBLOCK) return text::FileError("lock", dir, errno);
  waiting();
  const int rc = waitForLock(fd_);
  const int lock_errno = errno;
  if (rc == 0) return std::nullopt;
  ::close(fd_);
  fd_ = -1;
  if (lock_errno != EINTR) return text::FileError("lock", dir, lock_errno);
  interrupted_ = true;
  return text::Error{"interrupted while waiting for another kel to finish editing " + path + "; nothing changed"};
}

}  // namespace kel::mirror
