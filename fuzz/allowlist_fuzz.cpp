// The allowlist readers and writers over a file of fuzzed bytes. The input's
// first line holds the names of one edit, separated by spaces: "-NAME" is
// removed, "+NAME" appended as explicit, "NAME" appended as a dependency; the
// rest is the file.
//
// Removing drops exactly the matching name lines and the approved:/note:
// lines right below them, every other line stays in order; appending leaves
// the old bytes as a prefix (with a line feed added after an unfinished last
// line) and the readers then see the new names too. No write leaves a
// temporary file behind or changes the permission bits.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "fuzz.h"
#include "mirror/mirror.h"
#include "validate/validate.h"

namespace {

using kel::mirror::Names;
using kel::mirror::NameSet;
using kel::text::Trim;

constexpr mode_t kMode = 0640;

std::optional<std::string> nameValue(std::string_view line) {
  std::string_view trimmed = Trim(line);
  if (!trimmed.starts_with("- name:")) return std::nullopt;
  return std::string(Trim(trimmed.substr(7)));
}

bool detail(std::string_view line) {
  std::string_view trimmed = Trim(line);
  return trimmed.starts_with("approved:") || trimmed.starts_with("note:");
}

struct Edit {
  NameSet remove;
  Names append;
  NameSet explicit_names;
};

Edit parseEdit(std::string_view head) {
  Edit edit;
  for (const std::string& word : kel::text::Split(head, ' ')) {
    if (word.starts_with('-')) {
      edit.remove.insert(word.substr(1));
      continue;
    }
    const bool is_explicit = word.starts_with('+');
    const std::string name = is_explicit ? word.substr(1) : word;
    // The mirror command appends only names that passed the package check.
    if (kel::validate::PkgName(name)) continue;
    edit.append.push_back(name);
    if (is_explicit) edit.explicit_names.insert(name);
  }
  return edit;
}

std::string removed(std::string_view file, const NameSet& doomed) {
  const std::vector<std::string> lines = kel::text::Split(file, '\n');
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::optional<std::string> name = nameValue(lines[i]);
    if (!name || !doomed.contains(*name)) {
      kept.push_back(lines[i]);
      continue;
    }
    for (int n = 0; n < 2 && i + 1 < lines.size() && detail(lines[i + 1]); ++n) ++i;
  }
  return kel::text::JoinWords(kept, "\n");
}

std::string appended(std::string file, const Edit& edit) {
  if (!file.empty() && !file.ends_with('\n')) file += '\n';
  for (const std::string& name : edit.append) {
    file += "      - name: " + name + "\n        approved: true\n        note: " +
            (edit.explicit_names.contains(name) ? "explicit" : "dependency") + "\n";
  }
  return file;
}

struct Read {
  Names approved, explicit_names;
};

Read readBoth(const std::string& path) {
  auto approved = kel::mirror::ApprovedNames(path);
  auto explicit_names = kel::mirror::ExplicitNames(path);
  KEL_CHECK(!approved.err, approved.err->message);
  KEL_CHECK(!explicit_names.err, explicit_names.err->message);
  KEL_CHECK(std::is_sorted(approved.value.begin(), approved.value.end()), path);
  KEL_CHECK(std::is_sorted(explicit_names.value.begin(), explicit_names.value.end()), path);
  return {std::move(approved.value), std::move(explicit_names.value)};
}

Names sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

void checkWritten(const std::string& path, const std::string& want) {
  const std::string got = kel::fuzz::ReadFile(path);
  KEL_CHECK(got == want, got);
  struct stat st;
  KEL_CHECK(::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == kMode, path);
  const auto entries = std::distance(std::filesystem::directory_iterator(kel::fuzz::ScratchDir()), {});
  KEL_CHECK(entries == 1, "temporary file left in " + kel::fuzz::ScratchDir());
}

void reset(const std::string& path, std::string_view file) {
  kel::fuzz::WriteFile(path, file);
  KEL_CHECK(::chmod(path.c_str(), kMode) == 0, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = kel::fuzz::ScratchDir() + "/allowlist.yaml";
  // Lines too long for the reader are the unit tests' business.
  if (size >= kel::text::kLineBuffer) return 0;
  const auto [head, file] = kel::fuzz::SplitHead(kel::fuzz::Bytes(data, size));
  const Edit edit = parseEdit(head);

  reset(path, file);
  const Read before = readBoth(path);
  std::size_t name_lines = 0;
  for (const std::string& line : kel::text::Split(file, '\n')) name_lines += nameValue(line) ? 1 : 0;
  KEL_CHECK(before.approved.size() == name_lines, file);
  // Every explicit name is the value of a name line of its own.
  KEL_CHECK(std::includes(before.approved.begin(), before.approved.end(), before.explicit_names.begin(),
                          before.explicit_names.end()),
            file);
  KEL_CHECK(std::none_of(before.explicit_names.begin(), before.explicit_names.end(),
                         [](const std::string& n) { return n.empty(); }),
            file);

  const Names doomed(edit.remove.begin(), edit.remove.end());
  KEL_CHECK(!kel::mirror::RemoveEntries(path, doomed), path);
  checkWritten(path, removed(file, edit.remove));
  Names still_approved;
  for (const std::string& name : before.approved) {
    if (!edit.remove.contains(name)) still_approved.push_back(name);
  }
  KEL_CHECK(readBoth(path).approved == still_approved, kel::fuzz::ReadFile(path));

  reset(path, file);
  KEL_CHECK(!kel::mirror::AppendEntries(path, edit.append, edit.explicit_names), path);
  checkWritten(path, appended(std::string(file), edit));
  Names approved = before.approved, explicit_names = before.explicit_names;
  for (const std::string& name : edit.append) {
    approved.push_back(name);
    if (edit.explicit_names.contains(name)) explicit_names.push_back(name);
  }
  const Read after = readBoth(path);
  KEL_CHECK(after.approved == sorted(approved), kel::fuzz::ReadFile(path));
  KEL_CHECK(after.explicit_names == sorted(explicit_names), kel::fuzz::ReadFile(path));
  return 0;
}
