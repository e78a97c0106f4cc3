#include "mirror/planner.h"

#include <algorithm>
#include <array>

#include "text/text.h"

namespace kel::mirror {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllOf(std::string_view s, std::string_view set) {
  return !s.empty() && s.find_first_not_of(set) == std::string_view::npos;
}

// [0-9_.]+ with a digit or a dot, then an optional exponent: every integer
// and float of YAML 1.1 and 1.2 in decimal, and a few strings more.
bool DecimalNumber(std::string_view s) {
  const std::size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  if (!AllOf(mantissa, "0123456789_.")) return false;
  if (e == std::string_view::npos) return true;
  std::string_view exponent = s.substr(e + 1);
  if (exponent.starts_with('+') || exponent.starts_with('-')) exponent.remove_prefix(1);
  return AllOf(exponent, "0123456789");
}

bool Number(std::string_view s) {
  if (s.starts_with('+') || s.starts_with('-')) s.remove_prefix(1);
  const std::string lower = text::Lower(s);
  if (lower == ".inf" || lower == ".nan") return true;
  if (lower.starts_with("0x")) return AllOf(std::string_view(lower).substr(2), "0123456789abcdef_");
  if (lower.starts_with("0o")) return AllOf(std::string_view(lower).substr(2), "01234567_");
  if (lower.starts_with("0b")) return AllOf(std::string_view(lower).substr(2), "01_");
  return DecimalNumber(s);
}

// YYYY-M-D, with or without a time after it.
bool Date(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i != 4 || i == s.size() || s[i] != '-') return false;
  const std::size_t month = ++i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i - month < 1 || i - month > 2 || i == s.size() || s[i] != '-') return false;
  const std::size_t day = ++i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i - day >= 1 && i - day <= 2;
}

std::string Quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::size_t LinesBefore(std::string_view text, std::size_t at) {
  return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

}  // namespace

bool NeedsQuotes(std::string_view name) {
  if (name.empty() || name != text::Trim(name)) return true;
  static constexpr std::array<std::string_view, 12> kWords = {"null", "~", "true", "false", "yes", "no",
                                                              "y",    "n", "on",   "off",   "=",   "<<"};
  const std::string lower = text::Lower(name);
  if (std::find(kWords.begin(), kWords.end(), lower) != kWords.end()) return true;
  // What cannot start a plain scalar, or ends or breaks one.
  if (std::string_view(",[]{}#&*!|>'\"%@`").find(name[0]) != std::string_view::npos) return true;
  if (name.size() == 1 && std::string_view("-?:").find(name[0]) != std::string_view::npos) return true;
  if (name.find_first_of(":#\t\n\r") != std::string_view::npos) return true;
  return Number(name) || Date(name);
}

namespace {

std::string Scalar(std::string_view value) { return NeedsQuotes(value) ? Quoted(value) : std::string(value); }

std::string PinLines(std::string_view indent, const Pin& pin, bool commit, bool maintainer) {
  std::string text;
  if (commit) text += std::string(indent) + "  commit: " + Scalar(pin.commit) + "\n";
  if (maintainer) text += std::string(indent) + "  maintainer: " + Scalar(pin.maintainer) + "\n";
  return text;
}

std::uint64_t PinnedData(std::string_view name, bool is_explicit, const Pin& pin) {
  return WrittenEntryData(name, NeedsQuotes(name), is_explicit ? "explicit" : "dependency",
                          WrittenPin{pin.commit, NeedsQuotes(pin.commit)},
                          WrittenPin{pin.maintainer, NeedsQuotes(pin.maintainer)});
}

}  // namespace

std::string EntryText(std::string_view indent, std::string_view name, bool is_explicit, const Pin* pin) {
  std::string text(indent);
  text += "- name: ";
  text += Scalar(name);
  text += '\n';
  text += indent;
  text += "  approved: true\n";
  text += indent;
  text += is_explicit ? "  note: explicit\n" : "  note: dependency\n";
  if (pin) text += PinLines(indent, *pin, true, true);
  return text;
}

std::string FlowStyle(std::size_t line) {
  return "the list on line " + std::to_string(line + 1) + " is in flow style ([...]), which kel does not edit";
}

error::Outcome<Plan> PlanAdd(std::string_view text, const Reading& reading, const Words& names,
                             const NameSet& explicit_names) {
  return PlanAdd(text, reading, names, explicit_names, Pins{});
}

error::Outcome<Plan> PlanAdd(std::string_view text, const Reading& reading, const Words& names,
                             const NameSet& explicit_names, const Pins& pins) {
  Plan plan;
  plan.adding = true;
  Edit edit;
  std::string_view indent;
  for (const Entry& e : reading.entries) plan.entries.push_back(e.data);
  std::size_t insert_at = plan.entries.size();
  if (!reading.entries.empty()) {
    const Entry& last = reading.entries.back();
    if (last.in_flow) return {{}, error::Error{FlowStyle(last.flow_line)}};
    edit.at = last.end;
    indent = last.indent;
    if (edit.at == text.size() && !text.empty() && !text.ends_with('\n')) edit.text = "\n";
    plan.intent.after = reading.entries.size() - 1;
    plan.where = "entries added after line " + std::to_string(LinesBefore(text, edit.at) + (edit.text.empty() ? 0 : 1));
  } else {
    edit.at = reading.append_at;
    indent = reading.append_indent;
    if (reading.append_line_feed) edit.text = "\n";
    plan.where = "it has no entry yet, and entries added at its end";
  }
  plan.intent.added = names.size();
  std::vector<std::uint64_t> added;
  for (const std::string& name : names) {
    const bool is_explicit = explicit_names.contains(name);
    const auto pin = pins.find(name);
    if (pin != pins.end()) {
      edit.text += EntryText(indent, name, is_explicit, &pin->second);
      added.push_back(PinnedData(name, is_explicit, pin->second));
      continue;
    }
    edit.text += EntryText(indent, name, is_explicit);
    added.push_back(WrittenEntryData(name, NeedsQuotes(name), is_explicit ? "explicit" : "dependency"));
  }
  plan.entries.insert(plan.entries.begin() + static_cast<std::ptrdiff_t>(insert_at), added.begin(), added.end());
  plan.edits.push_back(std::move(edit));
  return {std::move(plan), std::nullopt};
}

error::Outcome<Plan> PlanRemove(const Reading& reading, const Words& names) {
  const NameSet doomed(names.begin(), names.end());
  Plan plan;
  plan.where = "removing " + text::JoinWords(names, ", ");
  plan.intent.removed.assign(reading.entries.size(), false);
  for (std::size_t i = 0; i < reading.entries.size(); ++i) {
    const Entry& e = reading.entries[i];
    if (!doomed.contains(e.name)) {
      plan.entries.push_back(e.data);
      continue;
    }
    if (e.in_flow) return {{}, error::Error{FlowStyle(e.flow_line)}};
    plan.intent.removed[i] = true;
    plan.edits.push_back(Edit{e.begin, e.end - e.begin, ""});
  }
  return {std::move(plan), std::nullopt};
}

error::Outcome<Plan> PlanPins(std::string_view text, const Reading& reading, const Pins& pins) {
  Plan plan;
  Words moved;
  for (const Entry& e : reading.entries) {
    const auto pin = pins.find(e.name);
    if (pin == pins.end()) {
      plan.entries.push_back(e.data);
      plan.pins.emplace_back();
      continue;
    }
    if (e.in_flow) return {{}, error::Error{FlowStyle(e.flow_line)}};
    moved.push_back(e.name);
    plan.entries.push_back(e.unpinned_data);
    plan.pins.emplace_back(pin->second);
    std::string appended;
    for (const bool commit : {true, false}) {
      const Entry::Pin& now = commit ? e.commit : e.maintainer;
      const std::string& value = commit ? pin->second.commit : pin->second.maintainer;
      if (!now.present) {
        appended += PinLines(e.indent, pin->second, commit, !commit);
      } else if (!now.scalar) {
        return {{}, error::Error{e.name + ": its " + (commit ? "commit" : "maintainer") + " is no single value"}};
      } else {
        plan.edits.push_back(Edit{now.begin, now.end - now.begin, Scalar(value)});
      }
    }
    if (appended.empty()) continue;
    if (e.end == text.size() && !text.empty() && !text.ends_with('\n')) appended.insert(0, "\n");
    plan.edits.push_back(Edit{e.end, 0, std::move(appended)});
  }
  std::stable_sort(plan.edits.begin(), plan.edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  plan.where = "pinning " + text::JoinWords(moved, ", ");
  return {std::move(plan), std::nullopt};
}

std::string Apply(std::string_view text, const std::vector<Edit>& edits) {
  std::size_t size = text.size();
  for (const Edit& e : edits) size = size - e.length + e.text.size();
  std::string out;
  out.reserve(size);
  std::size_t pos = 0;
  for (const Edit& e : edits) {
    out.append(text, pos, e.at - pos);
    out += e.text;
    pos = e.at + e.length;
  }
  out.append(text, pos, std::string_view::npos);
  return out;
}

}  // namespace kel::mirror
