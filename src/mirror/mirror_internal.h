// What the allowlist's readers and writers share inside the module, and its
// tests check directly.
#pragma once

#include <cstdint>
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
};
struct YamlView {
  bool valid = false;
  std::string problem;  // why not, in the parser's words
  std::vector<YamlEntry> entries;
  // A list written as [...]: the first that is empty or holds mappings, else
  // the first of any kind.
  std::optional<std::size_t> flow_list_line;
};
YamlView ReadYaml(std::string_view text);

}  // namespace kel::mirror
