// The allowlist readers and writers over a file of fuzzed bytes. The input's
// first line holds the names of one edit, separated by spaces: "-NAME" is
// removed, "+NAME" appended as explicit, "NAME" appended as a dependency; the
// rest is the file.
//
// In a file that libyaml's own loader accepts, removing drops exactly the
// matching name lines and the lines below each that are indented deeper
// than its dash, and appending puts the new entries after the last entry's
// lines at its indentation (at the end, six spaces in, when there is none);
// either gives a file that the loader still accepts, or is refused with the
// file left as it was. In any other file, removing drops the matching name
// lines with the approved:/note: lines right below them, appending leaves
// the old bytes as a prefix (with a line feed added after an unfinished last
// line), and nothing is refused. Every other line stays in order, the
// readers see the new names, and no write leaves a temporary file behind or
// changes the permission bits. Wherever the quick reader of plain YAML
// answers, its view of the file is libyaml's.
#include <sys/stat.h>
#include <yaml.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "error/error.h"
#include "fuzz.h"
#include "io/io.h"
#include "mirror/mirror.h"
#include "mirror/mirror_internal.h"
#include "validate/validate.h"

#include "allowlist_entries.h"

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

bool blank(std::string_view line) { return Trim(line).empty(); }

std::size_t indent(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  return blank(line) ? line.size() : static_cast<std::size_t>(trimmed.data() - line.data());
}

// One past the lines of the entry named on lines[at].
std::size_t entryEnd(const std::vector<std::string>& lines, std::size_t at) {
  std::size_t end = at + 1;
  for (std::size_t i = at + 1; i < lines.size() && (blank(lines[i]) || indent(lines[i]) > indent(lines[at])); ++i) {
    if (!blank(lines[i])) end = i + 1;
  }
  return end;
}

// Every document of text, as libyaml's own loader reads it.
bool loads(std::string_view text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return false;
  const std::string copy(text);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(copy.c_str()), copy.size());
  bool ok = true;
  for (;;) {
    yaml_document_t doc;
    if (!yaml_parser_load(&parser, &doc)) {
      ok = false;
      break;
    }
    const bool end = yaml_document_get_root_node(&doc) == nullptr;
    yaml_document_delete(&doc);
    if (end) break;
  }
  yaml_parser_delete(&parser);
  return ok;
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

std::string removedAsEver(std::string_view file, const NameSet& doomed) {
  const std::vector<std::string> lines = kel::text::Split(file, '\n');
  std::vector<std::string> kept;
  const auto detail = [](std::string_view line) {
    return Trim(line).starts_with("approved:") || Trim(line).starts_with("note:");
  };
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

std::string entryLines(const std::string& dash, const Edit& edit) {
  std::string text;
  for (const std::string& name : edit.append) {
    text += kel::testing::Entry(name, edit.explicit_names.contains(name) ? "explicit" : "dependency", dash);
  }
  return text;
}

std::string appendedAsEver(std::string file, const Edit& edit) {
  if (!file.empty() && !file.ends_with('\n')) file += '\n';
  return file + entryLines(std::string(6, ' '), edit);
}

std::string removed(std::string_view file, const NameSet& doomed) {
  const std::vector<std::string> lines = kel::text::Split(file, '\n');
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::optional<std::string> name = nameValue(lines[i]);
    if (!name || !doomed.contains(*name)) {
      kept.push_back(lines[i]);
    } else {
      i = entryEnd(lines, i) - 1;
    }
  }
  return kel::text::JoinWords(kept, "\n");
}

std::string appended(std::string_view file, const Edit& edit) {
  std::vector<std::string> lines = kel::text::Split(file, '\n');
  std::size_t at = lines.back().empty() ? lines.size() - 1 : lines.size();
  std::string dash(6, ' ');
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (!nameValue(lines[i])) continue;
    dash = lines[i].substr(0, indent(lines[i]));
    at = entryEnd(lines, i);
    break;
  }
  std::vector<std::string> added = kel::text::Split(entryLines(dash, edit), '\n');
  added.pop_back();
  // New lines after a last line that had no line feed end the file with one.
  if (at == lines.size()) added.emplace_back();
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
  return kel::text::JoinWords(lines, "\n");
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

// Valid in, valid out or refused: a refusal is for a valid file only, says
// so, and leaves every byte.
bool refusedOrValid(const std::string& path, std::string_view file, const kel::error::Err& err) {
  const bool valid_in = loads(file);
  if (!err) {
    KEL_CHECK(!valid_in || loads(kel::fuzz::ReadFile(path)), kel::fuzz::ReadFile(path));
    return false;
  }
  KEL_CHECK(valid_in, err->message);
  KEL_CHECK(err->message.starts_with(path + ": ") && err->message.ends_with("; nothing changed"), err->message);
  checkWritten(path, std::string(file));
  return true;
}

void reset(const std::string& path, std::string_view file) {
  kel::fuzz::WriteFile(path, file);
  KEL_CHECK(::chmod(path.c_str(), kMode) == 0, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = kel::fuzz::ScratchDir() + "/allowlist.yaml";
  // Lines too long for the reader are the unit tests' business.
  if (size >= kel::io::kLineBuffer) return 0;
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

  const bool yaml = loads(file);
  if (const std::optional<kel::mirror::YamlView> plain = kel::mirror::ReadPlainYaml(file)) {
    KEL_CHECK(yaml && *plain == kel::mirror::ParseYaml(file), std::string(file));
  }
  const Names doomed(edit.remove.begin(), edit.remove.end());
  if (!refusedOrValid(path, file, kel::mirror::RemoveEntries(path, doomed))) {
    checkWritten(path, yaml ? removed(file, edit.remove) : removedAsEver(file, edit.remove));
    Names still_approved;
    for (const std::string& name : before.approved) {
      if (!edit.remove.contains(name)) still_approved.push_back(name);
    }
    KEL_CHECK(readBoth(path).approved == still_approved, kel::fuzz::ReadFile(path));
  }

  reset(path, file);
  if (refusedOrValid(path, file, kel::mirror::AppendEntries(path, edit.append, edit.explicit_names))) return 0;
  checkWritten(path, yaml ? appended(file, edit) : appendedAsEver(std::string(file), edit));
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
