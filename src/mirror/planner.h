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
  std::vector<std::uint64_t> entries;  // the data of every entry of the result, in order
  // For an edit of pins, per entry: the pin it gets, when it gets one; then
  // entries holds that entry's data without its pins.
  std::vector<std::optional<Pin>> pins;
  std::string where;  // the edit, as a refusal names it
  bool adding = false;
};

// New entries after the last entry, at its indentation, in kel's three-line
// form; where there is none, at the end of the file (or of the embedded
// block). The error is why kel does not edit the file so.
error::Outcome<Plan> PlanAdd(std::string_view text, const Reading& reading, const Words& names,
                             const NameSet& explicit_names);

// The same with pins: the names that pins holds get their commit and
// maintainer after the note.
error::Outcome<Plan> PlanAdd(std::string_view text, const Reading& reading, const Words& names,
                             const NameSet& explicit_names, const Pins& pins);

// The commit and maintainer of every entry whose name pins holds.
error::Outcome<Plan> PlanPins(std::string_view text, const Reading& reading, const Pins& pins);

// Every entry of these names, whole.
error::Outcome<Plan> PlanRemove(const Reading& reading, const Words& names);

std::string Apply(std::string_view text, const std::vector<Edit>& edits);

// Whether YAML would read the name, written plain, as anything but that
// string: null, a boolean, a number or a date of YAML 1.1 or 1.2, or no
// scalar at all.
bool NeedsQuotes(std::string_view name);

// One entry as kel writes it, its dash after indent.
std::string EntryText(std::string_view indent, std::string_view name, bool is_explicit, const Pin* pin = nullptr);

// "the list on line N is in flow style ([...]), which kel does not edit"
std::string FlowStyle(std::size_t line);

}  // namespace kel::mirror
