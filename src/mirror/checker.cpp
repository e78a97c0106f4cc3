#include "mirror/checker.h"

#include "text/text.h"

namespace kel::mirror {

namespace {

// One entry the result should hold: its data, or, where the edit sets its
// pin, that pin and its data without the pin.
struct Expected {
  std::uint64_t data = 0;
  const Pin* pin = nullptr;
};

// Every entry the result should hold, in order: the old entries as the
// edit leaves them, less the removed, with the new ones after the entry
// they follow (or, with none, alone). plan.pins counts the old entries.
std::vector<Expected> ExpectedEntries(const Reading& expected, const Plan& plan) {
  std::vector<Expected> entries;
  const Intent& intent = plan.intent;
  const auto add_new = [&] {
    for (const std::uint64_t data : plan.added) entries.push_back(Expected{data, nullptr});
  };
  for (std::size_t i = 0; i < expected.entries.size(); ++i) {
    if (i >= intent.removed.size() || !intent.removed[i]) {
      const Entry& e = expected.entries[i];
      if (i < plan.pins.size() && plan.pins[i]) {
        entries.push_back(Expected{e.unpinned_data, &*plan.pins[i]});
      } else {
        entries.push_back(Expected{e.data, nullptr});
      }
    }
    if (intent.after == i) add_new();
  }
  if (!intent.after) add_new();
  return entries;
}

bool SameEntries(const Reading& after, const std::vector<Expected>& expected) {
  if (after.entries.size() != expected.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Entry& e = after.entries[i];
    if (const Pin* pin = expected[i].pin) {
      const bool pinned = e.commit.scalar && e.commit.text == pin->commit && e.maintainer.scalar &&
                          e.maintainer.text == pin->maintainer;
      if (!pinned || e.unpinned_data != expected[i].data) return false;
    } else if (e.data != expected[i].data) {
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
    if (after.invalid->what.starts_with("found undefined alias ")) {
      return plan.where + " would take away the anchor of the alias " +
             after.invalid->what.substr(std::string_view("found undefined alias ").size());
    }
    return plan.where + (plan.adding ? " would not be valid YAML (" : " would leave invalid YAML (") +
           after.invalid->what + ")";
  }
  if (after.duplicate) return plan.where + ": " + Twice(*after.duplicate);
  options.intent = &plan.intent;
  const Reading expected = ReadAllowlist(old_text, options);
  if (!after.unusable && !expected.unusable && SameEntries(after, ExpectedEntries(expected, plan)) &&
      after.data == expected.data) {
    return std::nullopt;
  }
  return plan.where + (plan.adding ? " would not be read as exactly those entries more"
                                   : " would change more of the file than those entries");
}

}  // namespace kel::mirror
