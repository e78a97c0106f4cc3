// The --json documents of kel's listings: one array of package objects (or
// for mirror check one object), with the same fields for pacman's packages
// and flatpak's apps wherever a command lists them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "cmd/cmd.h"
#include "query/query.h"

namespace kel::cmd {

// Objects keep their fields in the order the manual lists them.
using Json = nlohmann::ordered_json;

// A field that a command does not know is null.
using Field = std::optional<std::string_view>;

// An outside text as a field: empty text is unknown.
inline Field Known(std::string_view text) { return text.empty() ? Field() : Field(text); }

struct PacmanPackage {
  Field repo = {};
  Field name = {};
  Field version = {};
  Field installed = {};  // the installed version, null when not installed
  Field description = {};
};

struct FlatpakApp {
  Field remote = {};
  Field installation = {};
  Field id = {};
  Field branch = {};
  Field version = {};
  Field installed = {};  // the installed version, null when not installed
  Field description = {};
};

Json ToJson(const PacmanPackage& package);
Json ToJson(const FlatpakApp& app);

// A field's value: the text as it came, or null.
Json JsonText(Field text);

// The hits of a search as package objects, in the order listed.
Json SearchJson(const query::Results& results);

// Writes the document on the output stream as one line. A byte that is not
// UTF-8 cannot stand in a JSON string and becomes U+FFFD.
void PrintJson(Context& ctx, const Json& document);

}  // namespace kel::cmd
