#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

bool isEntryDetail(std::string_view line) {
  std::string_view trimmed = text::Trim(line);
  return trimmed.starts_with("approved:") || trimmed.starts_with("note:");
}

std::string entry(const std::string& name, bool is_explicit) {
  return "      - name: " + name +
         "\n        approved: true\n        note: " + (is_explicit ? "explicit" : "dependency") + "\n";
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
  std::string content = std::move(file.value);
  // Without this the first new line would join the file's last line.
  if (!content.empty() && content.back() != '\n') content += '\n';
  for (const std::string& name : names) content += entry(name, explicit_names.contains(name));
  return atomicWrite(path, content);
}

text::Err RemoveEntries(const std::string& path, const Names& names) {
  const NameSet doomed(names.begin(), names.end());
  text::Outcome<std::string> file = text::ReadFile(path);
  if (file.err) return file.err;
  const std::vector<std::string> lines = text::Split(file.value, '\n');
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::optional<std::string> name = nameValue(lines[i]);
    if (!name || !doomed.contains(*name)) {
      kept.push_back(lines[i]);
      continue;
    }
    // Only the entry's own lines go with it, never a neighbour's.
    for (int detail = 0; detail < 2 && i + 1 < lines.size() && isEntryDetail(lines[i + 1]); ++detail) ++i;
  }
  return atomicWrite(path, text::JoinWords(kept, "\n"));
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

}  // namespace kel::mirror
