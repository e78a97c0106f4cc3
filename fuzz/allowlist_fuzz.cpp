// The allowlist's reading and edits over a file of fuzzed bytes. The input's
// first line holds the names of one edit, separated by spaces: "-NAME" is
// removed, "+NAME" appended as explicit, "NAME" appended as a dependency; the
// rest is the file.
//
// Valid in, valid out with exactly the intended change, or refused
// unchanged. A file that libyaml's own loader refuses is refused by every
// operation. Any edit that kel carries out leaves a file that the loader
// reads as the old one with exactly the intended change, as data: the
// entries of the removed names gone (a list left empty reads as null), or
// the new entries, with their notes and their names as strings, right after
// the last entry in the one list that holds the entries (never in another
// list of named items; a refusal where entries stand in several lists),
// and a listed name that was not approved approved in place. An entry is a
// named item with an approved key; only the boolean true approves. A refusal says why, says that nothing changed,
// and leaves every byte; no write leaves a temporary file behind or changes
// the permission bits.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "error/error.h"
#include "fuzz.h"
#include "mirror/mirror.h"
#include "mirror/planner.h"
#include "validate/validate.h"

#include "yaml_data.h"

namespace {

using kel::Words;
using kel::mirror::NameSet;
using kel::testing::YamlDocs;
using kel::testing::YamlNode;

constexpr mode_t kMode = 0640;

struct Edit {
  Words remove;
  Words append;
  NameSet explicit_names;
};

Edit ParseEdit(std::string_view head) {
  Edit edit;
  for (const std::string& word : kel::text::Split(head, ' ')) {
    if (word.starts_with('-')) {
      edit.remove.push_back(word.substr(1));
      continue;
    }
    const bool is_explicit = word.starts_with('+');
    const std::string name = is_explicit ? word.substr(1) : word;
    // The mirror command appends only names that passed the package check,
    // and only names that are not approved yet.
    if (kel::validate::PkgName(name)) continue;
    if (std::find(edit.append.begin(), edit.append.end(), name) != edit.append.end()) continue;
    edit.append.push_back(name);
    if (is_explicit) edit.explicit_names.insert(name);
  }
  return edit;
}

// The value of a mapping's first key of this name, or null.
YamlNode* ValueAt(YamlNode& node, std::string_view name) {
  if (node.kind != YamlNode::kMap) return nullptr;
  for (auto& [key, value] : node.keys) {
    if (key.kind == YamlNode::kScalar && key.scalar == name) return &value;
  }
  return nullptr;
}

// What YAML calls an entry: a mapping with a scalar "name" and an
// "approved" key that is an item of a sequence.
const YamlNode* NameOf(const YamlNode& node) {
  YamlNode& map = const_cast<YamlNode&>(node);
  const YamlNode* name = ValueAt(map, "name");
  if (name == nullptr || name->kind != YamlNode::kScalar || ValueAt(map, "approved") == nullptr) return nullptr;
  return name;
}

// Whether an entry is approved: its approved value is the boolean true.
bool Approved(const YamlNode& entry) {
  const YamlNode* value = ValueAt(const_cast<YamlNode&>(entry), "approved");
  return value && value->kind == YamlNode::kScalar && value->plain &&
         (value->scalar == "true" || value->scalar == "True" || value->scalar == "TRUE");
}

// Calls f(sequence, index) for every entry, in the order of the file; a
// node inside an entry is the entry's.
template <typename F>
void ForEachEntry(YamlNode& node, F&& f) {
  if (node.kind == YamlNode::kList) {
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      if (NameOf(node.items[i])) {
        f(node, i);
      } else {
        ForEachEntry(node.items[i], f);
      }
    }
  }
  if (node.kind == YamlNode::kMap) {
    for (auto& [key, value] : node.keys) {
      ForEachEntry(key, f);
      ForEachEntry(value, f);
    }
  }
}

std::size_t EntryCount(YamlDocs& docs) {
  std::size_t n = 0;
  for (YamlNode& doc : docs.docs) ForEachEntry(doc, [&](YamlNode&, std::size_t) { ++n; });
  return n;
}

// Removes the entries of names; a list left empty becomes null.
void RemoveEntries(YamlNode& node, const NameSet& names) {
  if (node.kind == YamlNode::kList) {
    const std::size_t before = node.items.size();
    std::erase_if(node.items, [&](const YamlNode& item) {
      const YamlNode* name = NameOf(item);
      return name && names.contains(name->scalar);
    });
    for (YamlNode& item : node.items) {
      if (!NameOf(item)) RemoveEntries(item, names);
    }
    if (node.items.empty() && before > 0) node = kel::testing::YamlScalar("");
    return;
  }
  if (node.kind == YamlNode::kMap) {
    for (auto& [key, value] : node.keys) {
      RemoveEntries(key, names);
      RemoveEntries(value, names);
    }
  }
}

// Whether a key named like a YAML file holds text that the loader refuses:
// a ConfigMap's allowlist that is no YAML.
bool HoldsBrokenYamlFile(const YamlNode& node) {
  for (const auto& [key, value] : node.keys) {
    const bool yaml_key = key.scalar.ends_with(".yaml") || key.scalar.ends_with(".yml");
    if (yaml_key && value.kind == YamlNode::kScalar && kel::testing::LoadYaml(value.scalar).problem) return true;
    if (HoldsBrokenYamlFile(value)) return true;
  }
  for (const YamlNode& item : node.items) {
    if (HoldsBrokenYamlFile(item)) return true;
  }
  return false;
}

bool HoldsBrokenYamlFile(const YamlDocs& docs) {
  for (const YamlNode& doc : docs.docs) {
    if (HoldsBrokenYamlFile(doc)) return true;
  }
  return false;
}

// A document that holds nothing but null is no document.
void DropEmpty(YamlDocs& docs) {
  std::erase_if(docs.docs,
                [](const YamlNode& d) { return d.kind == YamlNode::kScalar && d.plain && d.scalar.empty(); });
}

// The right list: kel adds to the one list that holds the entries, after
// its last entry, and approves in place a listed name that is not
// approved. Returns false where it must refuse: entries in several lists.
bool AppendEntries(YamlDocs& docs, const Edit& edit) {
  YamlNode* list = nullptr;
  std::size_t last = 0;
  bool several = false;
  for (YamlNode& doc : docs.docs) {
    ForEachEntry(doc, [&](YamlNode& seq, std::size_t i) {
      several |= list != nullptr && list != &seq;
      list = &seq, last = i;
    });
  }
  if (list == nullptr) return true;
  std::vector<std::string> fresh;
  for (const std::string& name : edit.append) {
    YamlNode* listed = nullptr;
    for (YamlNode& doc : docs.docs) {
      ForEachEntry(doc, [&](YamlNode& seq, std::size_t i) {
        if (!listed && NameOf(seq.items[i])->scalar == name) listed = &seq.items[i];
      });
    }
    if (listed) {
      *ValueAt(*listed, "approved") = kel::testing::YamlScalar("true");
    } else {
      fresh.push_back(name);
    }
  }
  if (several && !fresh.empty()) return false;
  std::vector<YamlNode> added;
  for (const std::string& name : fresh) {
    added.push_back(kel::testing::YamlEntry(name, edit.explicit_names.contains(name) ? "explicit" : "dependency",
                                            kel::mirror::NeedsQuotes(name)));
  }
  list->items.insert(list->items.begin() + static_cast<std::ptrdiff_t>(last + 1), added.begin(), added.end());
  return true;
}

void CheckFile(const std::string& path, std::string_view want) {
  const std::string got = kel::fuzz::ReadFile(path);
  KEL_CHECK(got == want, got);
  struct stat st;
  KEL_CHECK(::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == kMode, path);
  const auto files = std::distance(std::filesystem::directory_iterator(kel::fuzz::ScratchDir()), {});
  KEL_CHECK(files == 1, "temporary file left in " + kel::fuzz::ScratchDir());
}

void Reset(const std::string& path, std::string_view file) {
  kel::fuzz::WriteFile(path, file);
  KEL_CHECK(::chmod(path.c_str(), kMode) == 0, path);
}

// An edit's outcome: a refusal leaves every byte; a success leaves a file
// that the loader reads as want (when want is known).
void CheckOutcome(const std::string& path, std::string_view file, const kel::error::Err& err,
                  std::optional<YamlDocs> want) {
  if (err) {
    KEL_CHECK(err->message.starts_with(path), err->message);
    CheckFile(path, file);
    return;
  }
  const std::string now = kel::fuzz::ReadFile(path);
  YamlDocs after = kel::testing::LoadYaml(now);
  KEL_CHECK(!after.problem, now);
  CheckFile(path, now);
  if (!want) return;
  DropEmpty(after);
  DropEmpty(*want);
  KEL_CHECK(kel::testing::ShowYaml(after) == kel::testing::ShowYaml(*want),
            kel::testing::ShowYaml(after) + "\nwanted\n" + kel::testing::ShowYaml(*want));
}

Words ApprovedNow(const std::string& path) {
  kel::mirror::Allowlist allowlist(path);
  kel::error::Outcome<Words> names = kel::mirror::ApprovedNames(allowlist);
  KEL_CHECK(!names.err, names.err->message);
  return names.value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = kel::fuzz::ScratchDir() + "/allowlist.yaml";
  const auto [head, file] = kel::fuzz::SplitHead(kel::fuzz::Bytes(data, size));
  const Edit edit = ParseEdit(head);
  const YamlDocs before = kel::testing::LoadYaml(std::string(file));

  Reset(path, file);
  kel::mirror::Allowlist reading(path);
  const kel::error::Outcome<Words> approved = kel::mirror::ApprovedNames(reading);
  if (before.problem) {
    // Refused by every operation, with the same message.
    KEL_CHECK(approved.err && (approved.err->message.find(": not valid YAML: ") != std::string::npos ||
                               approved.err->message.ends_with(": merge conflict marker")),
              file);
    kel::mirror::Allowlist again(path);
    const kel::error::Err err = kel::mirror::RemoveEntries(again, edit.remove);
    KEL_CHECK(err && err->message == approved.err->message, err ? err->message : "removed");
    CheckFile(path, file);
    return 0;
  }
  if (approved.err) {
    // YAML that kel cannot read as one allowlist: several embedded ones,
    // or an encoding it does not edit.
    KEL_CHECK(approved.err->message.find("not valid YAML") == std::string::npos ||
                  approved.err->message.find("UTF-16") != std::string::npos || HoldsBrokenYamlFile(before),
              approved.err->message);
    return 0;
  }
  YamlDocs own = before;
  // The loader's entries are kel's, where the file's own documents hold any.
  const bool embedded = EntryCount(own) == 0;
  if (!embedded) {
    Words loaded;
    for (YamlNode& doc : own.docs) {
      ForEachEntry(doc, [&](YamlNode& seq, std::size_t i) {
        if (Approved(seq.items[i])) loaded.push_back(NameOf(seq.items[i])->scalar);
      });
    }
    std::sort(loaded.begin(), loaded.end());
    KEL_CHECK(loaded == approved.value, file);
  }

  const NameSet doomed(edit.remove.begin(), edit.remove.end());
  {
    kel::mirror::Allowlist allowlist(path);
    const kel::error::Err err = kel::mirror::RemoveEntries(allowlist, edit.remove);
    std::optional<YamlDocs> want;
    if (!embedded) {
      want = before;
      for (YamlNode& doc : want->docs) RemoveEntries(doc, doomed);
    }
    CheckOutcome(path, file, err, want);
    if (!err) {
      Words still = approved.value;
      std::erase_if(still, [&](const std::string& n) { return doomed.contains(n); });
      KEL_CHECK(ApprovedNow(path) == still, kel::fuzz::ReadFile(path));
    }
  }

  Reset(path, file);
  {
    Edit fresh = edit;
    std::erase_if(fresh.append, [&](const std::string& n) {
      return std::binary_search(approved.value.begin(), approved.value.end(), n);
    });
    kel::mirror::Allowlist allowlist(path);
    const kel::error::Err err = kel::mirror::AppendEntries(allowlist, fresh.append, fresh.explicit_names);
    std::optional<YamlDocs> want;
    if (!embedded) {
      want = before;
      // Entries in several lists and a name to add: kel must refuse.
      if (!AppendEntries(*want, fresh)) KEL_CHECK(err, "added to one of several lists:\n" + std::string(file));
    }
    CheckOutcome(path, file, err, want);
    if (!err) {
      Words all = approved.value;
      all.insert(all.end(), fresh.append.begin(), fresh.append.end());
      std::sort(all.begin(), all.end());
      KEL_CHECK(ApprovedNow(path) == all, kel::fuzz::ReadFile(path));
    }
  }
  return 0;
}
