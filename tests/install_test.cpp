// kel install: pacman and flatpak asked about every name, the source chosen
// from their answers and the preference, and the install run on the terminal
// or as a progress bar.
#include <filesystem>

#include "allowlist_entries.h"
#include "world.h"

namespace kel::testing {
namespace {

// A flatpak search row of six tab-separated columns. The tests match the first column or the id
// (third) against the name, show the fourth as the version, and take the first of the sixth's
// comma-separated remotes.
const std::string kFirefoxRow =
    "Firefox\tFast, Private & Safe Web Browser\torg.mozilla.firefox\t121.0\tstable\tflathub\n";

// Built from Offer's extra/1.0-1 and kFirefoxRow's flathub/121.0. It ends without a line feed, so
// the answer is typed on the same line.
const std::string kPrompt =
    "\"firefox\" is available from both sources:\n"
    "  [s] system (pacman/aur-mirror) from extra, version 1.0-1\n"
    "  [f] flatpak (org.mozilla.firefox) from flathub, version 121.0\n"
    "Install from? [s/f]: ";

// sudo appears once and pacman -S twice, because the fake sudo logs itself and then execs pacman,
// which logs again. There is no -Sg because -Si already found the name.
const Words kViaPacman = {"pacman -Si -- firefox", "flatpak search -- firefox", "sudo pacman -S -- firefox",
                          "pacman -S -- firefox"};
// The remote is the one the search row names.
const Words kViaFlatpak = {"pacman -Si -- firefox", "flatpak search -- firefox",
                           "flatpak install -y -- flathub org.mozilla.firefox"};
// The same, for a name that pacman knows neither as a package nor as a group.
const Words kOnlyFlatpak = {"pacman -Si -- firefox", "pacman -Sg -- firefox", "flatpak search -- firefox",
                            "flatpak install -y -- flathub org.mozilla.firefox"};

// The first line shows the name the way kel quotes it; the suggested command shows it plain, so a
// test for a name that needs escaping passes the two forms separately.
std::string NotFound(const std::string& quoted, const std::string& name) {
  return "kel: " + quoted + " is not in repos, aur-mirror, or flatpak.\n" +
         "If it is an AUR package, add it to your mirror:\n" + "  kel mirror add " + name + "\n";
}

class Install : public World {
 protected:
  // Without further rules, every name is unknown to pacman both as a package and as a group, and
  // flatpak's search finds nothing.
  void SetUp() override {
    World::SetUp();
    Tool("sudo");
    // pacman's "no" for any name; kel does not read which name it quotes.
    Tool("pacman").Otherwise({.err = "error: package 'NAME' was not found\n", .status = 1});
    // No name is a group: pacman lists no members and says nothing.
    Tool("pacman").OnFirst("-Sg", {.status = 1});
    Tool("flatpak");
    // Every test sees an empty pacman.conf, so the machine's own cannot add
    // warnings; where it cannot be hidden it must at least be absent.
    if (std::string why = PacmanConf(""); !why.empty() && std::filesystem::exists("/etc/pacman.conf")) {
      GTEST_SKIP() << why;
    }
  }

  // A pacman repository offers name, and installing it succeeds.
  void Offer(const std::string& name, const Reply& install = {}) {
    Tool("pacman").On({"-Si", "--", name},
                      {.out = "Repository      : extra\nName            : " + name + "\nVersion         : 1.0-1\n"});
    Tool("pacman").On({"-S", "--", name}, install);
  }

  // rows become the whole stdout of flatpak search -- name.
  void Flathub(const std::string& name, const std::string& rows) {
    Tool("flatpak").On({"search", "--", name}, {.out = rows});
  }
};

// Only a name found on both sides consults the preference. The preference is case-sensitive:
// Flatpak and ASK are unknown values, so kel warns and uses system. The name is matched against
// the display name or the id without regard to case.
TEST_F(Install, SourceFollowsTheProbesAndThePreference) {
  struct Case {
    std::string what;
    std::string name;
    bool in_pacman;
    std::string rows;
    std::optional<std::string> prefer;
    Words tail;  // the calls after both probes
  };
  const Words pacman = {"sudo pacman -S -- firefox", "pacman -S -- firefox"};
  const Words flatpak = {"flatpak install -y -- flathub org.mozilla.firefox"};
  const std::vector<Case> cases = {
      {"pacman only, prefer flatpak", "firefox", true, "", "flatpak", pacman},
      {"pacman only, prefer ask", "firefox", true, "", "ask", pacman},
      {"flatpak only, display name", "firefox", false, kFirefoxRow, std::nullopt, flatpak},
      {"flatpak only, display name in capitals, prefer system", "FIREFOX", false, kFirefoxRow, "system", flatpak},
      {"flatpak only, id, prefer ask", "org.mozilla.firefox", false, kFirefoxRow, "ask", flatpak},
      {"flatpak only, id in other case", "Org.Mozilla.Firefox", false, kFirefoxRow, std::nullopt, flatpak},
      {"both, prefer unset", "firefox", true, kFirefoxRow, std::nullopt, pacman},
      {"both, prefer empty", "firefox", true, kFirefoxRow, "", pacman},
      {"both, prefer system", "firefox", true, kFirefoxRow, "system", pacman},
      {"both, prefer flatpak", "firefox", true, kFirefoxRow, "flatpak", flatpak},
      {"both, prefer Flatpak", "firefox", true, kFirefoxRow, "Flatpak", pacman},
      {"both, prefer ASK", "firefox", true, kFirefoxRow, "ASK", pacman},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.in_pacman) Offer(c.name);
    Flathub(c.name, c.rows);
    Env("KEL_PREFER", c.prefer);
    Outcome r = Kel({"install", c.name});
    EXPECT_EQ(r.out, "");
    // A spelling of its own is a mistake, said before kel goes on.
    const bool mistaken =
        c.prefer && !c.prefer->empty() && *c.prefer != "system" && *c.prefer != "flatpak" && *c.prefer != "ask";
    EXPECT_EQ(r.err, mistaken ? "kel: WARNING: KEL_PREFER: unknown prefer value \"" + *c.prefer +
                                    "\" (system, flatpak or ask); using system\n"
                              : "");
    EXPECT_EQ(r.status, 0);
    // pacman -Sg is asked only after -Si has failed, and flatpak is asked last.
    Words calls = {"pacman -Si -- " + c.name};
    if (!c.in_pacman) calls.push_back("pacman -Sg -- " + c.name);
    calls.push_back("flatpak search -- " + c.name);
    calls.insert(calls.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(Calls(), calls);
    // Renew drops this case's rules and log before the next one.
    Renew();
  }
}

// The prompt is no result: one that cannot be shown is answered with the
// system side, unread, and the install goes on without a write error.
TEST_F(Install, APromptThatCannotBeShownIsAnAnswerOfSystem) {
  // Typing f would pick flatpak, but kel never reads it: the failed prompt counts as system.
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "full");
    Offer("firefox");
    Flathub("firefox", kFirefoxRow);
    Env("KEL_PREFER", "ask");
    // In the closed case the path is emptied, so only close_stdout_ takes effect.
    stdout_to_ = closed ? "" : "/dev/full";
    close_stdout_ = closed;
    Outcome r = Kel({"install", "firefox"}, "f\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Calls(), kViaPacman);
    Renew();
  }
}

// KEL_PREFER is unset, so the prefer line of the config file alone picks flatpak.
TEST_F(Install, PreferenceComesFromTheConfigFileToo) {
  Offer("firefox");
  Flathub("firefox", kFirefoxRow);
  WriteFile("home/.config/kel/config", "prefer = flatpak\n");
  Outcome r = Kel({"install", "firefox"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), kViaFlatpak);
}

// The answer is trimmed and compared without case, and needs no line feed. f plus 65534 spaces
// plus a line feed is 65536 bytes, exactly 64 KiB, and is accepted. One more space makes the line
// too long, which falls back to system with no error.
TEST_F(Install, AskPromptsOnStdoutAndReadsOneLine) {
  struct Case {
    std::string input;
    bool flatpak;
  };
  const std::vector<Case> cases = {
      {"f\n", true},
      {"  FLATPAK \t\n", true},
      {"Flatpak", true},
      {"f" + std::string(65534, ' ') + "\n", true},  // the line and its line feed fill 64 KiB
      {"s\n", false},
      {"\n", false},
      {"fl\n", false},
      {"system\n", false},
      {"", false},                                    // end of input
      {"f" + std::string(65535, ' ') + "\n", false},  // one byte too long for 64 KiB
  };
  for (const Case& c : cases) {
    // Only the first 20 bytes are traced, so the 64 KiB inputs stay readable.
    SCOPED_TRACE(::testing::PrintToString(c.input.substr(0, 20)));
    Offer("firefox");
    Flathub("firefox", kFirefoxRow);
    Env("KEL_PREFER", "ask");
    Outcome r = Kel({"install", "firefox"}, c.input);
    EXPECT_EQ(r.out, kPrompt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Calls(), c.flatpak ? kViaFlatpak : kViaPacman);
    Renew();
  }
}

// kel must read only "s\n": the fake pacman then reads "y" and logs it as pacman:stdin y, after
// both install records.
TEST_F(Install, PromptLeavesTheRestOfStdinToPacman) {
  Offer("firefox", {.reads_line = true});
  Flathub("firefox", kFirefoxRow);
  Env("KEL_PREFER", "ask");
  Outcome r = Kel({"install", "firefox"}, "s\ny\n");
  EXPECT_EQ(r.out, kPrompt);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  Words calls = kViaPacman;
  calls.push_back("pacman:stdin y");
  EXPECT_EQ(Calls(), calls);
}

// The gimp row has only four columns, so its flatpak side names no remote. Answers are taken one
// line per prompt, in name order.
TEST_F(Install, EachPromptReadsItsOwnLine) {
  Offer("firefox");
  Flathub("firefox", kFirefoxRow);
  Offer("gimp");
  Flathub("gimp", "GIMP\tImage editor\torg.gimp.GIMP\t2.10\n");
  Env("KEL_PREFER", "ask");
  Outcome r = Kel({"install", "firefox", "gimp"}, "f\ns\n");
  EXPECT_EQ(r.out, kPrompt +
                       "\"gimp\" is available from both sources:\n"
                       "  [s] system (pacman/aur-mirror) from extra, version 1.0-1\n"
                       "  [f] flatpak (org.gimp.GIMP) version 2.10\n"
                       "Install from? [s/f]: ");
  EXPECT_EQ(r.status, 0);
  Words calls = kViaFlatpak;
  calls.insert(calls.end(),
               {"pacman -Si -- gimp", "flatpak search -- gimp", "sudo pacman -S -- gimp", "pacman -S -- gimp"});
  EXPECT_EQ(Calls(), calls);
}

// The three-column row is skipped. The padded row still matches once spaces and the carriage
// return are trimmed, and it wins over the later exact row. It has no remotes column.
TEST_F(Install, SearchRowsMatchOnlyWithFourColumnsAndTheFirstWins) {
  Flathub("firefox",
          "firefox\tthree columns only\torg.three.Columns\n"
          "Chromium\tanother browser\torg.chromium.Chromium\t120\n"
          " FireFox \tpadded name\t org.mozilla.firefox \t121\r\n"
          "firefox\tlater row\torg.mozilla.Later\t1\n");
  Outcome r = Kel({"install", "firefox"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Without a remotes column flatpak picks the remote itself.
  EXPECT_EQ(Calls(), (Words{"pacman -Si -- firefox", "pacman -Sg -- firefox", "flatpak search -- firefox",
                            "flatpak install -y -- org.mozilla.firefox"}));
}

// The only row has three columns, so the name counts as found nowhere.
TEST_F(Install, ThreeColumnRowNeverMatches) {
  Flathub("firefox", "Firefox\tWeb browser\torg.mozilla.firefox\n");
  Outcome r = Kel({"install", "firefox"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, NotFound("\"firefox\"", "firefox"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), (Words{"pacman -Si -- firefox", "pacman -Sg -- firefox", "flatpak search -- firefox"}));
}

TEST_F(Install, NotFoundNamesTheNameQuotedThenPlain) {
  Outcome r = Kel({"install", "No.Such-App_1"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, NotFound("\"No.Such-App_1\"", "No.Such-App_1"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(),
            (Words{"pacman -Si -- No.Such-App_1", "pacman -Sg -- No.Such-App_1", "flatpak search -- No.Such-App_1"}));
}

// With flatpak gone, no flatpak search is made and KEL_PREFER is ignored. gimp's miss gives status
// 1 after firefox has installed.
TEST_F(Install, WithoutFlatpakOnlyPacmanCounts) {
  std::filesystem::remove(bin_ + "/flatpak");
  Offer("firefox");
  Env("KEL_PREFER", "flatpak");
  Outcome r = Kel({"install", "firefox", "gimp"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, NotFound("\"gimp\"", "gimp"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), (Words{"pacman -Si -- firefox", "sudo pacman -S -- firefox", "pacman -S -- firefox",
                            "pacman -Si -- gimp", "pacman -Sg -- gimp"}));
}

TEST_F(Install, FailuresAreReportedWithTheRunnersMessage) {
  struct Case {
    std::string what;
    bool flatpak;
    Reply install;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"pacman fails",
       false,
       {.err = "error: target not found\n", .status = 1},
       "error: target not found\nkel: install failed: exit status 1\n"},
      {"flatpak fails", true, {.status = 7}, "kel: install failed: exit status 7\n"},
      // The progress display reads lines of up to 1 MiB with their line feed.
      {"flatpak writes a line too long",
       true,
       {.out = "Installing 1/1 10%\n" + std::string(1024 * 1024, 'x') + "\n"},
       "\rorg.mozilla.firefox          [--C o o o o o o o o o o ] 10%\n"
       "kel: install failed: output line 2: line longer than 1 MiB\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.flatpak) {
      Flathub("firefox", kFirefoxRow);
      Tool("flatpak").On({"install", "-y", "--", "flathub", "org.mozilla.firefox"}, c.install);
    } else {
      Offer("firefox", c.install);
    }
    Outcome r = Kel({"install", "firefox"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    // In the flatpak cases Offer is never called, so pacman also gets the -Sg probe.
    EXPECT_EQ(Calls(), c.flatpak ? kOnlyFlatpak : kViaPacman);
    Renew();
  }
}

// No sudo record is logged, because the fake sudo binary is gone.
TEST_F(Install, MissingSudoIsAnInstallFailure) {
  std::filesystem::remove(bin_ + "/sudo");
  Offer("firefox");
  Outcome r = Kel({"install", "firefox"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: install failed: exec: \"sudo\": executable file not found in $PATH\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), (Words{"pacman -Si -- firefox", "flatpak search -- firefox"}));
}

// The id holds an escape byte, so it is rejected and shown escaped, and no install runs.
TEST_F(Install, SearchedIdMustBeAValidFlatpakID) {
  Flathub("bad", "bad\tdisplay name matches\torg.example.\x1b[31mbad\t1.0\n");
  Outcome r = Kel({"install", "bad"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kel: invalid flatpak app id \"org.example.\\x1b[31mbad\" (allowed: letters, digits, and ._-)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), (Words{"pacman -Si -- bad", "pacman -Sg -- bad", "flatpak search -- bad"}));
}

// The question names each side's repository and version, as far as the
// tools told them; what came from outside is shown escaped.
TEST_F(Install, PromptShowsEachSidesRepositoryAndVersion) {
  // -Si prints two records and the first is used, so the aur-mirror side is shown with its escape
  // byte quoted. The row's empty version leaves the flatpak side with its remote only.
  Tool("pacman").On({"-Si", "--", "notes"},
                    {.out = "Repository      : aur-mirror\nName            : notes\nVersion         : 2.0\x1b[2J-1\n\n"
                            "Repository      : extra\nName            : notes\nVersion         : 1.0-1\n"});
  Tool("pacman").On({"-S", "--", "notes"}, {});
  Flathub("notes", "Notes\tNotes app\torg.kel.Notes\t\tstable\tsandbox\n");
  Env("KEL_PREFER", "ask");
  Outcome r = Kel({"install", "notes"}, "s\n");
  EXPECT_EQ(r.out,
            "\"notes\" is available from both sources:\n"
            "  [s] system (pacman/aur-mirror) from aur-mirror, version 2.0\\x1b[2J-1\n"
            "  [f] flatpak (org.kel.Notes) from sandbox\n"
            "Install from? [s/f]: ");
  EXPECT_EQ(r.status, 0);
}

// The prompt shows the bad id quoted; only after the answer f is it rejected, with status 1 and no
// install.
TEST_F(Install, PromptShowsAnInvalidIdQuoted) {
  Offer("bad");
  Flathub("bad", "bad\tdisplay name matches\torg.example.\x1b[2Jbad\t1.0\n");
  Env("KEL_PREFER", "ask");
  Outcome r = Kel({"install", "bad"}, "f\n");
  EXPECT_EQ(r.out,
            "\"bad\" is available from both sources:\n"
            "  [s] system (pacman/aur-mirror) from extra, version 1.0-1\n"
            "  [f] flatpak (\"org.example.\\x1b[2Jbad\") version 1.0\n"
            "Install from? [s/f]: ");
  EXPECT_EQ(r.err, "kel: invalid flatpak app id \"org.example.\\x1b[2Jbad\" (allowed: letters, digits, and ._-)\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), (Words{"pacman -Si -- bad", "flatpak search -- bad"}));
}

// The bar goes to stderr, each redraw starting with a carriage return after the padded id.
TEST_F(Install, FlatpakInstallDrawsABarLabelledWithTheID) {
  Flathub("firefox", kFirefoxRow);
  Tool("flatpak").On({"install", "-y", "--", "flathub", "org.mozilla.firefox"}, {.out = "Installing 1/1 30%\n"});
  Outcome r = Kel({"install", "firefox"});
  EXPECT_EQ(r.out, "");
  // flatpak ended well: the item it left at 30% is done.
  EXPECT_EQ(r.err,
            "\rorg.mozilla.firefox          [-------c o o o o o o o o] 30%"
            "\rorg.mozilla.firefox          [------------------------] 100%\n");
  EXPECT_EQ(r.status, 0);
}

// Every name is tried, and the status of the last failing one wins. With nosuch (1) then Bad Name
// (2) the status is 2; with Bad Name then nosuch it is 1.
TEST_F(Install, EveryNameIsHandledAndTheLastFailureDecides) {
  Offer("vim");
  const std::string bad = "kel: invalid package name \"Bad Name\" (allowed: letters, digits, and @._+-)\n";
  struct Case {
    Words names;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {{"Bad Name", "vim"}, bad, 2},
      {{"Bad Name", "vim", "nosuch"}, bad + NotFound("\"nosuch\"", "nosuch"), 1},
      {{"nosuch", "Bad Name"}, NotFound("\"nosuch\"", "nosuch") + bad, 2},
      {{"Bad Name", "nosuch", "vim"}, bad + NotFound("\"nosuch\"", "nosuch"), 1},
      {{"vim", "vim"}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    Words args = {"install"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    Outcome r = Kel(args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
  // Only valid names reach the tools, each name fully handled before the next.
  const Words vim = {"pacman -Si -- vim", "flatpak search -- vim", "sudo pacman -S -- vim", "pacman -S -- vim"};
  const Words nosuch = {"pacman -Si -- nosuch", "pacman -Sg -- nosuch", "flatpak search -- nosuch"};
  Words calls;
  // Calls build up over the five cases, because there is no Renew between them.
  for (const Words* part : {&vim, &vim, &nosuch, &nosuch, &nosuch, &vim, &vim, &vim}) {
    calls.insert(calls.end(), part->begin(), part->end());
  }
  EXPECT_EQ(Calls(), calls);
}

// The alias must behave exactly like install. Renew clears the rules, so they are set again before
// the plain run.
TEST_F(Install, DashSIsInstall) {
  Offer("vim");
  Flathub("firefox", kFirefoxRow);
  Outcome alias = Kel({"-S", "vim", "firefox", "nope"});
  Words calls = Calls();
  Renew();
  Offer("vim");
  Flathub("firefox", kFirefoxRow);
  Outcome plain = Kel({"install", "vim", "firefox", "nope"});
  EXPECT_EQ(alias.out, plain.out);
  EXPECT_EQ(alias.err, plain.err);
  EXPECT_EQ(alias.status, plain.status);
  EXPECT_EQ(calls, Calls());
  EXPECT_EQ(alias.status, 1);
  EXPECT_EQ(alias.err, NotFound("\"nope\"", "nope"));
  EXPECT_EQ(calls, (Words{"pacman -Si -- vim", "flatpak search -- vim", "sudo pacman -S -- vim", "pacman -S -- vim",
                          "pacman -Si -- firefox", "pacman -Sg -- firefox", "flatpak search -- firefox",
                          "flatpak install -y -- flathub org.mozilla.firefox", "pacman -Si -- nope",
                          "pacman -Sg -- nope", "flatpak search -- nope"}));
}

// A pacman that cannot be asked never hands the name to flatpak: the
// preference was not asked either.
TEST_F(Install, APacmanThatFailsIsReportedAndFlatpakIsNeverChosen) {
  // When -Si fails with anything but a plain not-found, kel shows pacman's first line prefixed
  // with "pacman:", skips flatpak for that name and goes on to the next name.
  const std::string kMissingDb = "warning: database file for 'extra' does not exist (use '-Sy' to download)\n";
  struct Case {
    std::string what;
    Reply pacman;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"not found, a database missing",
       {.err = kMissingDb + "error: package 'firefox' was not found\n", .status = 1},
       "kel: pacman: warning: database file for 'extra' does not exist (use '-Sy' to download)\n"},
      {"a held lock",
       {.err = "error: failed to init transaction (unable to lock database)\n", .status = 1},
       "kel: pacman: error: failed to init transaction (unable to lock database)\n"},
      {"silent failure", {.status = 2}, "kel: pacman: exit status 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tool("pacman").On({"-Si", "--", "firefox"}, c.pacman);
    Flathub("firefox", kFirefoxRow);
    Outcome r = Kel({"install", "firefox", "vim"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + NotFound("\"vim\"", "vim"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Calls(),
              (Words{"pacman -Si -- firefox", "pacman -Si -- vim", "pacman -Sg -- vim", "flatpak search -- vim"}));
    Renew();
  }
  // With pacman missing entirely, nothing is logged: flatpak is not asked either.
  std::filesystem::remove(bin_ + "/pacman");
  Flathub("firefox", kFirefoxRow);
  Outcome r = Kel({"install", "firefox"});
  EXPECT_EQ(r.err, "kel: pacman: exec: \"pacman\": executable file not found in $PATH\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), Words{});
}

// A warning beside a good answer is shown with the pacman prefix and does not stop the install.
TEST_F(Install, WarningsOfAnAnswerAreShownAndTheInstallGoesOn) {
  Tool("pacman").On({"-S", "--", "vim"}, {});
  Tool("pacman").On(
      {"-Si", "--", "vim"},
      {.out = "Name : vim\n", .err = "warning: database file for 'core' does not exist (use '-Sy' to download)\n"});
  Outcome r = Kel({"install", "vim"});
  EXPECT_EQ(r.err, "kel: pacman: warning: database file for 'core' does not exist (use '-Sy' to download)\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(),
            (Words{"pacman -Si -- vim", "flatpak search -- vim", "sudo pacman -S -- vim", "pacman -S -- vim"}));
}

// pacman 7.1 says "not a group" where 6.0 and 7.0 said nothing, and a
// directive it does not know makes it warn before every answer: neither is
// a failure, and the name goes to flatpak. The warning is said once.
TEST_F(Install, PacmansNoAsEachVersionSaysItInstallsTheFlatpak) {
  const std::string kWarning =
      "warning: config file /etc/pacman.conf, line 3: directive 'Colour' in section 'options' not recognized.\n";
  const struct {
    const char* what;
    std::string warning;
    std::string group;
  } cases[] = {
      {"7.1", "", "error: package group 'firefox' was not found\n"},
      {"7.1, a warning", kWarning, "error: package group 'firefox' was not found\n"},
      {"6.0 and 7.0, a warning", kWarning, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tool("pacman")
        .On({"-Si", "--", "firefox"}, {.err = c.warning + "error: package 'firefox' was not found\n", .status = 1})
        .On({"-Sg", "--", "firefox"}, {.err = c.warning + c.group, .status = 1});
    Flathub("firefox", kFirefoxRow);
    Outcome r = Kel({"install", "firefox"});
    // Both -Si and -Sg emit the warning, yet it appears once.
    EXPECT_EQ(r.err, c.warning.empty() ? "" : "kel: pacman: " + c.warning);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Calls(), kOnlyFlatpak);
    Renew();
  }
}

// A search that exits 1 is a failure even though it printed a matching row, and pacman's offer is
// not installed.
TEST_F(Install, AFlatpakSearchThatFailsIsReported) {
  Offer("firefox");
  Tool("flatpak").On({"search", "--", "firefox"},
                     {.out = kFirefoxRow, .err = "error: Unable to load summary\n", .status = 1});
  Outcome r = Kel({"install", "firefox"});
  EXPECT_EQ(r.err, "kel: flatpak: error: Unable to load summary\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Calls(), (Words{"pacman -Si -- firefox", "flatpak search -- firefox"}));
}

// -Sg lists members, so pacman installs the group; flatpak is still asked.
TEST_F(Install, AGroupIsOfferedByPacman) {
  Tool("pacman").On({"-Sg", "--", "base-devel"}, {.out = "base-devel gcc\nbase-devel make\n"});
  Tool("pacman").On({"-S", "--", "base-devel"}, {});
  Outcome r = Kel({"install", "base-devel"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Si -- base-devel", "pacman -Sg -- base-devel", "flatpak search -- base-devel",
                            "sudo pacman -S -- base-devel", "pacman -S -- base-devel"}));
}

// The first remote that the search row lists: flatpak would otherwise ask
// which one, on a pipe that cannot answer.
TEST_F(Install, TheRemoteOfTheRowIsNamed) {
  Flathub("notes", "Notes\tNotes app\torg.kel.Notes\t2\tstable\tbeta,flathub\n");
  Outcome r = Kel({"install", "notes"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls().back(), "flatpak install -y -- beta org.kel.Notes");
}

TEST_F(Install, ApprovedButNotYetBuiltSaysSo) {
  // The name is approved in the allowlist but unknown to pacman, so kel says so and moves on to
  // other.
  Env("KEL_ALLOWLIST", WriteFile("allowlist.yaml", "settings:\n  packages:\n" + Entry("aurview", "explicit")));
  Outcome r = Kel({"install", "aurview", "other"});
  EXPECT_EQ(r.err,
            "kel: \"aurview\" is approved in the allowlist but not yet in [aur-mirror]; push the allowlist and wait "
            "for the mirror to build it\n" +
                NotFound("\"other\"", "other"));
  EXPECT_EQ(r.status, 1);
  // An allowlist that cannot be read changes nothing.
  Env("KEL_ALLOWLIST", dir_ + "/no-such-allowlist.yaml");
  r = Kel({"install", "aurview"});
  EXPECT_EQ(r.err, NotFound("\"aurview\"", "aurview"));
}

// The weak conf's warnings appear once, even for a name given twice, and a usage error comes
// before any audit.
TEST_F(Install, AuditsPacmanConfOnceBeforeTheFirstName) {
  if (std::string why = PacmanConf(kWeakPacmanConf); !why.empty()) GTEST_SKIP() << why;
  Offer("vim", {.err = "pacman: installing vim\n"});
  Outcome r = Kel({"install", "vim", "vim"});
  EXPECT_EQ(r.err, kWeakPacmanConfWarnings + "pacman: installing vim\npacman: installing vim\n");
  EXPECT_EQ(r.status, 0);
  r = Kel({"-S"});
  EXPECT_EQ(r.err, "kel: install requires a package name (usage: kel install <name>)\n");
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace kel::testing
