// Edits of the allowlist planned from its reading, as byte ranges of the
// file: pure functions of the text, its reading and the names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "mirror/mirror.h"
#include "mirror/reader.h"

namespace kel::mirror {

// The bytes [at, at + length) become text.
struct Edit {
  std::size_t at = 0;
  std::size_t length = 0;
  std::string text;
};

struct Plan {
  std::vector<Edit> edits;  // in the order of the file, apart
  Intent intent;
  std::vector<std::uint64_t> added;  // the data of each new entry, in order
  // Per entry of the file before the edit: the pin it gets, when the edit
  // sets its pins; the rest of its data stays as the edit leaves it.
  std::vector<std::optional<Pin>> pins;
  std::string where;  // the edit, as a refusal names it
  bool adding = false;
};

// For each name: an entry that is there but not approved becomes approved
// (its value alone changes to true); the others become new entries after
// the last entry of the list that holds the entries (the one at list, a
// dotted key path, when given), at its indentation, in kel's three-line
// form. Where there is no entry yet, they fill the empty list under a key
// named packages (or at list). The names that pins holds get their commit
// and maintainer after the note, an entry approved in place too. path names
// the file in a refusal, which the error is.
error::Outcome<Plan> PlanAdd(std::string_view text, const Reading& reading, const Words& names,
                             const NameSet& explicit_names, const std::string& path = "", const std::string& list = "",
                             const Pins& pins = {});

// Every entry of these names, whole, with its own trailing comments and
// the blank line that parts it from the next.
error::Outcome<Plan> PlanRemove(std::string_view text, const Reading& reading, const Words& names);

// The commit and maintainer of every entry whose name pins holds: each
// value in place where the entry has the key, else a line after its last.
error::Outcome<Plan> PlanPins(std::string_view text, const Reading& reading, const Pins& pins);

std::string Apply(std::string_view text, const std::vector<Edit>& edits);

// Whether YAML would read the name, written plain, as anything but that
// string: null, a boolean, a number or a date of YAML 1.1 or 1.2, or no
// scalar at all.
bool NeedsQuotes(std::string_view name);

// What YAML 1.1 or 1.2 reads the plain scalar name as when that is no
// string: "null", "a boolean", "a number", "a date", "a YAML 1.1 value";
// else empty.
std::string_view PlainType(std::string_view name);

// One entry as kel writes it, its dash after indent, its keys gap columns
// from the dash, with the pin's commit and maintainer after the note.
std::string EntryText(std::string_view indent, std::string_view name, bool is_explicit, std::size_t gap = 2,
                      const Pin* pin = nullptr);

// "the list on line N is in flow style ([...]), which kel does not edit"
std::string FlowStyle(std::size_t line);

}  // namespace kel::mirror
