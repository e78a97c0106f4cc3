#include "cmd/cmd.h"

#include <optional>
#include <vector>

#include "error/error.h"
#include "io/io.h"
#include "query/query.h"
#include "validate/validate.h"

namespace kel::cmd {

namespace {

bool pacmanHas(run::Runner& runner, const std::string& name) {
  return !runner.Capture("pacman", {"-Si", "--", name}).err;
}

// The application id of the first `flatpak search` row whose display name
// or id is name, in any letter case.
std::optional<std::string> flatpakAppID(run::Runner& runner, const std::string& name) {
  // A failed search still counts for what it printed.
  const std::string output = runner.Capture("flatpak", {"search", "--", name}).value;
  for (const query::FlatpakRow& row : query::FlatpakRows(output)) {
    if (text::EqualFold(row.Display, name) || text::EqualFold(row.ID, name)) return std::string(row.ID);
  }
  return std::nullopt;
}

std::string promptChoice(const std::string& name, const std::string& id, std::istream& in, std::ostream& out) {
  // The id comes from a remote's data: one that is no valid id is shown
  // quoted, so that escape sequences in it never reach the terminal.
  const std::string shown = validate::FlatpakID(id) ? text::Quote(id) : id;
  out << text::Quote(name) << " is available from both sources:\n"
      << "  [s] system (pacman/aur-mirror)\n"
      << "  [f] flatpak (" << shown << ")\n"
      << "Install from? [s/f]: ";
  // The prompt has no line end; the user must see it before typing.
  out.flush();
  // The reader asks for one byte at a time and stops at the line feed, so what
  // follows the answer stays for pacman or the next prompt.
  io::StreamSource source(in.rdbuf());
  io::LineReader reader(source, "stdin", io::kLineBuffer, 1);
  std::string answer;
  if (reader.Next(answer)) {
    const std::string choice = text::Lower(text::Trim(answer));
    if (choice == "f" || choice == "flatpak") return "flatpak";
  }
  return "system";
}

// The status of a finished install step, reported on err when it failed.
int installed(run::Runner& runner, const error::Err& failed, std::ostream& err) {
  if (failed) err << "kel: install failed: " << failed->message << "\n";
  if (runner.Interrupted()) return kInterrupted;
  return failed ? 1 : 0;
}

int installPacman(run::Runner& runner, const std::string& name, std::ostream& err) {
  return installed(runner, runner.Run("sudo", {"pacman", "-S", "--", name}), err);
}

int installFlatpak(run::Runner& runner, const std::string& id, std::ostream& err) {
  if (error::Err bad = validate::FlatpakID(id)) {
    err << "kel: " << bad->message << "\n";
    return 1;
  }
  return installed(runner, runner.RunBar(id, "flatpak", {"install", "-y", "--", id}), err);
}

bool chooseFlatpak(const std::string& prefer, const std::string& name, const std::string& id, std::istream& in,
                   std::ostream& out) {
  if (prefer == "flatpak") return true;
  if (prefer == "ask") return promptChoice(name, id, in, out) == "flatpak";
  return false;
}

void writeNotFound(const std::string& name, std::ostream& err) {
  err << "kel: " << text::Quote(name) << " is not in repos, aur-mirror, or flatpak.\n"
      << "If it is an AUR package, add it to your mirror:\n"
      << "  kel mirror add " << name << "\n";
}

}  // namespace

int Install(run::Runner& runner, const std::string& prefer, const std::string& name, std::istream& in,
            std::ostream& out, std::ostream& err) {
  if (error::Err bad = validate::Target(name)) {
    err << "kel: " << bad->message << "\n";
    return 2;
  }
  const bool in_pacman = pacmanHas(runner, name);
  if (runner.Interrupted()) return kInterrupted;
  const std::optional<std::string> id = flatpakAppID(runner, name);
  if (runner.Interrupted()) return kInterrupted;
  if (!in_pacman && !id) {
    writeNotFound(name, err);
    return 1;
  }
  if (!id) return installPacman(runner, name, err);
  if (!in_pacman || chooseFlatpak(prefer, name, *id, in, out)) return installFlatpak(runner, *id, err);
  return installPacman(runner, name, err);
}

}  // namespace kel::cmd
