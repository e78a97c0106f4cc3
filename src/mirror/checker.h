// The check of an edit before the file is replaced: the new text, read as
// the old one was, must hold the old data with exactly the planned change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mirror/planner.h"
#include "mirror/reader.h"

namespace kel::mirror {

// Why new_text is not old_text with plan's change, as YAML reads both; none
// when it is.
std::optional<std::string> Check(std::string_view old_text, const Reading& before, const Plan& plan,
                                 std::string_view new_text);

}  // namespace kel::mirror
