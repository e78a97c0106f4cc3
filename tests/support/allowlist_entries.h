// Allowlist entries as kel writes them (a name line, then approved: and
// note: lines two spaces deeper than its dash), and the resolver call that
// decides which of them an edit adds or removes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kel::testing {

// One entry whose dash stands after indent (six spaces, where kel puts the
// entries of a list that has none yet).
inline std::string Entry(const std::string& name, const std::string& note, const std::string& indent = "      ") {
  return indent + "- name: " + name + "\n" + indent + "  approved: true\n" + indent + "  note: " + note + "\n";
}

// These (name, note) entries one after the other, six spaces in.
inline std::string Entries(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text;
  for (const auto& [name, note] : entries) text += Entry(name, note);
  return text;
}

// The explicit foo and the libfoo it depends on, the pair most tests start with.
inline const std::string kFooEntries = Entry("foo", "explicit") + Entry("libfoo", "dependency");

// The arguments of `aur depends -n -- NAMES`.
inline std::vector<std::string> Depends(const std::vector<std::string>& names) {
  std::vector<std::string> args{"depends", "-n", "--"};
  args.insert(args.end(), names.begin(), names.end());
  return args;
}

}  // namespace kel::testing
