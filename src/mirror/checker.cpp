#include "mirror/checker.h"

#include "text/text.h"

namespace kel::mirror {

namespace {

bool SameEntries(const Reading& after, const Plan& plan) {
  if (after.entries.size() != plan.entries.size()) return false;
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    const Entry& e = after.entries[i];
    if (i < plan.pins.size() && plan.pins[i]) {
      const Pin& pin = *plan.pins[i];
      const bool pinned =
          e.commit.scalar && e.commit.text == pin.commit && e.maintainer.scalar && e.maintainer.text == pin.maintainer;
      if (!pinned || e.unpinned_data != plan.entries[i]) return false;
    } else if (e.data != plan.entries[i]) {
      return false;
    }
  }
  return true;
}

std::string Twice(const YamlProblem& key) {
  return "the key " + text::Quote(key.what) + " would stand twice in one mapping, on line " +
         std::to_string(key.line + 1);
}

}  // namespace

std::optional<std::string> Check(std::string_view old_text, const Reading& before, const Plan& plan,
                                 std::string_view new_text) {
  if (before.duplicate) {
    return "the key " + text::Quote(before.duplicate->what) + " stands twice in one mapping, on line " +
           std::to_string(before.duplicate->line + 1);
  }
  ReadOptions options;
  options.embedded = before.embedded;
  const Reading after = ReadAllowlist(new_text, options);
  if (after.invalid) {
    return plan.where + (plan.adding ? " would not be valid YAML (" : " would leave invalid YAML (") +
           after.invalid->what + ")";
  }
  if (after.duplicate) return plan.where + ": " + Twice(*after.duplicate);
  options.intent = &plan.intent;
  const Reading expected = ReadAllowlist(old_text, options);
  if (!after.unusable && !expected.unusable && SameEntries(after, plan) && after.data == expected.data) {
    return std::nullopt;
  }
  return plan.where + (plan.adding ? " would not be read as exactly those entries more"
                                   : " would change more of the file than those entries");
}

}  // namespace kel::mirror
