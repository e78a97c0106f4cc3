// What the allowlist's readers and writers share inside the module, and its
// tests check directly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace kel::mirror {

// Replaces path with content through a temporary file in the same directory
// and a rename, keeping the file's permission bits.
error::Err atomicWrite(const std::string& path, const std::string& content);

// How the YAML parser reads a text, for the writers' check: whether it is
// valid, and every mapping with a scalar "name" that is an item of a list.
struct YamlEntry {
  std::size_t line;  // the line of its "name" key, counted from 0 at line feeds
  std::string name;
  std::uint64_t list;  // where its list stands, the same in every text
  bool operator==(const YamlEntry&) const = default;
};
// Which entries a reader of the text wants to see, by their line and name;
// none given is all of them.
using YamlWanted = std::function<bool(std::size_t line, std::string_view name)>;
struct YamlView {
  bool valid = false;
  std::string problem;  // why not, in the parser's words
  std::vector<YamlEntry> entries;  // those wanted, in the order the parser ends them
  std::vector<std::uint64_t> lists;  // every list that holds an entry, once each
  // A list written as [...]: the first that is empty or holds mappings, else
  // the first of any kind.
  std::optional<std::size_t> flow_list_line;
  bool operator==(const YamlView&) const = default;
};
YamlView ReadYaml(std::string_view text, const YamlWanted& wanted = {});

// Exposed for tests, the two ways ReadYaml reads a text: through libyaml,
// and through a quick reader of plain block YAML (block mappings and lists
// of one-word plain scalars, comments and blank lines, in ASCII, as kel
// writes them), which gives the same view or none.
YamlView ParseYaml(std::string_view text, const YamlWanted& wanted = {});
std::optional<YamlView> ReadPlainYaml(std::string_view text, const YamlWanted& wanted = {});

}  // namespace kel::mirror
