/*
 * Loads an allowlist file once, keeps what it read, and answers queries and edits from that kept
 * state. Load reads the bytes through ReadFile, which refuses anything but a regular file and a
 * file whose size or modification time moved during the read. It then parses the text with
 * ReadAllowlist and records a read, YAML or usability error; each public function calls Load first
 * and returns that error as it is. Edits are planned by PlanAdd, PlanPins or PlanRemove, then
 * CarryOut applies them to the kept text, Checks the result, and passes it with the identity
 * recorded at read time to AtomicWrite.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "io/io.h"
#include "mirror/atomic_write.h"
#include "mirror/checker.h"
#include "mirror/mirror.h"
#include "mirror/planner.h"
#include "mirror/reader.h"
#include "mirror/state.h"

namespace kel::mirror {

namespace {

error::Error NotYaml(const std::string& path, const Reading& reading) {
  const YamlProblem& problem = *reading.invalid;
  if (reading.conflict) return error::Error{path + ":" + std::to_string(problem.line + 1) + ": " + problem.what};
  return error::Error{path + ":" + std::to_string(problem.line + 1) + ":" + std::to_string(problem.column + 1) +
                      ": not valid YAML: " + problem.what};
}

// The file's bytes and what it was when they were read. A FIFO or a device
// is refused before a read could block on it.
error::Err ReadFile(const std::string& path, Allowlist::State& state) {
  // O_NONBLOCK makes opening a FIFO return at once instead of waiting for a writer, so the
  // regular-file check below can refuse it.
  io::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Get() < 0) {
    // Only ENOENT counts as missing, so Missing() can tell a file that is absent from one that
    // cannot be opened.
    state.missing = errno == ENOENT;
    return io::FileError("open", path, errno);
  }
  struct stat before, after;
  if (::fstat(file.Get(), &before) != 0) return io::FileError("stat", path, errno);
  // Opening a directory or a device read-only can succeed, so this check is what refuses them.
  if (!S_ISREG(before.st_mode)) return error::Error{path + ": not a regular file"};
  // Reserving the size the file had at open lets a file that does not grow be read into one
  // allocation.
  state.text.reserve(static_cast<std::size_t>(before.st_size));
  if (error::Err err = io::ReadAll(file.Get(), path, state.text)) return err;
  if (::fstat(file.Get(), &after) != 0) return io::FileError("stat", path, errno);
  // The identity is taken from the open descriptor after the read, so it describes the file whose
  // bytes are in text.
  state.identity = Identity::Of(after);
  // Not the change time: a rename that replaces the file changes that of
  // the file kel holds, whose bytes stay those it read.
  if (before.st_size != after.st_size || before.st_mtim.tv_sec != after.st_mtim.tv_sec ||
      before.st_mtim.tv_nsec != after.st_mtim.tv_nsec) {
    // If the size or the modification time moved, the bytes may mix two versions, so none of them
    // are used.
    return error::Error{path + ": changed while kel was reading it"};
  }
  return std::nullopt;
}

// Every refusal of an edit ends in "; nothing changed".
error::Error Refusal(const std::string& path, const std::string& reason) {
  return error::Error{path + ": " + reason + "; nothing changed"};
}

// Why the file's text means one thing to one reader and another to the
// next, as PATH:LINE: WHAT.
std::string SeparatorProblem(const std::string& path, const YamlProblem& separator) {
  // separator.line counts from 0, so the message shows it plus one.
  return path + ":" + std::to_string(separator.line + 1) + ": line separator inside a " + separator.what +
         ": readers disagree about this line";
}

// Checks the planned edit and writes its result.
error::Err CarryOut(const Allowlist& allowlist, const Allowlist::State& state, const error::Outcome<Plan>& plan) {
  // This is tested before the planner's error, so a file whose readers disagree is refused even
  // when the plan itself succeeded.
  if (state.reading.separator) {
    return error::Error{SeparatorProblem(allowlist.Path(), *state.reading.separator) + "; nothing changed"};
  }
  // When the reading found a duplicate, a planner error does not stop the edit: plan.value is
  // applied and checked as usual.
  if (plan.err && !state.reading.duplicate) return Refusal(allowlist.Path(), plan.err->message);
  // The edits apply to the text as it was read at Load, not to the file as it is now.
  const std::string text = Apply(state.text, plan.value.edits);
  // A reason from Check refuses the edit, and the file is not touched.
  if (std::optional<std::string> reason = Check(state.text, state.reading, plan.value, text)) {
    // A file without entries whose list is [...] cannot take them at its end.
    if (plan.value.adding && state.reading.entries.empty() && state.reading.flow_line) {
      return Refusal(allowlist.Path(), FlowStyle(*state.reading.flow_line));
    }
    return Refusal(allowlist.Path(), *reason);
  }
  return AtomicWrite(allowlist.Path(), text, &state.identity);
}

// Only approved entries are kept, and with explicit_only only the explicit ones among them.
// Duplicates stay, and the sort is by bytes, so "B" comes before "b".
Words SortedNames(const Reading& reading, bool explicit_only) {
  Words names;
  for (const Entry& e : reading.entries) {
    if (e.approved && (!explicit_only || e.is_explicit)) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// list_ is handed to PlanAdd, and decides which list the new entries go to.
Allowlist::Allowlist(std::string path, std::string list) : path_(std::move(path)), list_(std::move(list)) {}
Allowlist::~Allowlist() = default;

// The first call creates state_ and does the whole load. Later calls return the stored error, so a
// failed load is not retried, and a file that changed since is not reread.
const error::Err& Allowlist::Load() {
  if (state_) return state_->err;
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.err = ReadFile(path_, s);
  if (s.err) return s.err;
  // Parsing runs only on bytes that were read whole and unchanged.
  s.reading = ReadAllowlist(s.text);
  if (s.reading.invalid) {
    // invalid is set only for a parse failure. A file that parses but cannot be used gets its
    // reason as the error, but not the flag.
    s.invalid = true;
    s.err = NotYaml(path_, s.reading);
  } else if (s.reading.unusable) {
    s.err = error::Error{path_ + ": " + *s.reading.unusable};
  }
  return s.err;
}

// Both are false until Load has run.
bool Allowlist::Missing() const { return state_ && state_->missing; }
bool Allowlist::Invalid() const { return state_ && state_->invalid; }

error::Outcome<Words> ApprovedNames(Allowlist& allowlist) {
  if (const error::Err& err = allowlist.Load()) return {{}, err};
  return {SortedNames(allowlist.state_->reading, false), std::nullopt};
}

error::Outcome<Words> ExplicitNames(Allowlist& allowlist) {
  if (const error::Err& err = allowlist.Load()) return {{}, err};
  return {SortedNames(allowlist.state_->reading, true), std::nullopt};
}

// Every entry is listed, approved or not, in file order and with duplicates.
error::Outcome<Words> NamesInFileOrder(Allowlist& allowlist) {
  if (const error::Err& err = allowlist.Load()) return {{}, err};
  Words names;
  for (const Entry& e : allowlist.state_->reading.entries) names.push_back(e.name);
  return {std::move(names), std::nullopt};
}

error::Err AppendEntries(Allowlist& allowlist, const Words& names, const NameSet& explicit_names) {
  // Adds without pins.
  return AppendEntries(allowlist, names, explicit_names, Pins{});
}

error::Err AppendEntries(Allowlist& allowlist, const Words& names, const NameSet& explicit_names, const Pins& pins) {
  if (const error::Err& err = allowlist.Load()) return err;
  const Allowlist::State& state = *allowlist.state_;
  return CarryOut(allowlist, state,
                  PlanAdd(state.text, state.reading, names, explicit_names, allowlist.Path(), allowlist.list_, pins));
}

error::Outcome<std::vector<Pinned>> PinnedEntries(Allowlist& allowlist) {
  if (const error::Err& err = allowlist.Load()) return {{}, err};
  const Allowlist::State& state = *allowlist.state_;
  std::vector<Pinned> entries;
  std::size_t line = 1, counted = 0;
  for (const Entry& e : state.reading.entries) {
    // Entries stand in the order of the file, so the lines are counted once.
    const std::size_t at = std::max(counted, std::min(e.begin, state.text.size()));
    line += static_cast<std::size_t>(std::count(state.text.begin() + static_cast<std::ptrdiff_t>(counted),
                                                state.text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    counted = at;
    Pinned p;
    p.name = e.name;
    p.line = line;
    p.is_explicit = e.is_explicit;
    // Presence is kept apart from the text, so an empty value can be told from a missing key.
    p.has_commit = e.commit.present;
    p.has_maintainer = e.maintainer.present;
    p.pin = Pin{e.commit.text, e.maintainer.text};
    entries.push_back(std::move(p));
  }
  return {std::move(entries), std::nullopt};
}

error::Err SetPins(Allowlist& allowlist, const Pins& pins) {
  if (const error::Err& err = allowlist.Load()) return err;
  const Allowlist::State& state = *allowlist.state_;
  return CarryOut(allowlist, state, PlanPins(state.text, state.reading, pins));
}

error::Err RemoveEntries(Allowlist& allowlist, const Words& names) {
  if (const error::Err& err = allowlist.Load()) return err;
  const Allowlist::State& state = *allowlist.state_;
  return CarryOut(allowlist, state, PlanRemove(state.text, state.reading, names));
}

}  // namespace kel::mirror
