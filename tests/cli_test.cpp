// The front door: usage, version, aliases and unknown commands.
#include <map>

#include "text/text.h"
#include "world.h"

namespace kel::testing {
namespace {

const std::string kUsage =
    "kel -- one front door for pacman + flatpak\n"
    "\n"
    "Usage:\n"
    "  kel update            update everything (alias: -Syu)\n"
    "                        [--noconfirm] [--needed] [--asdeps] [--asexplicit]\n"
    "  kel install <name>    install from repos, aur-mirror, or flatpak (alias: -S)\n"
    "                        [--noconfirm] [--needed] [--asdeps] [--asexplicit]\n"
    "  kel remove <name>     remove an installed package (alias: -R)\n"
    "                        [--noconfirm]\n"
    "  kel search <term>     search repos + aur-mirror + flatpak (alias: -Ss)\n"
    "                        [--json]\n"
    "  kel pick <term>       search, then install the hits chosen by number\n"
    "  kel outdated          list pending updates, changing nothing (alias: -Qu)\n"
    "                        [-q|--quiet] [--json]\n"
    "  kel list              list what is installed (alias: -Q)\n"
    "                        [-q|--quiet] [--json]\n"
    "  kel info <name>       show what each source offers for a name (alias: -Si)\n"
    "                        [--json]\n"
    "  kel clean             remove orphans and unused flatpak runtimes\n"
    "                        [--noconfirm]\n"
    "  kel mirror <sub>      manage the aur-mirror allowlist (kel mirror --help)\n"
    "  kel --version         print version\n"
    "  kel --help            show this help (alias: -h)\n";

const std::string kPacmanOptions =
    "\n"
    "Options:\n"
    "  --noconfirm     ask nothing: pacman takes its default answers\n"
    "  --needed        leave alone what is installed and up to date\n"
    "  --asdeps        mark what pacman installs as a dependency\n"
    "  --asexplicit    mark what pacman installs as explicitly installed\n";

// What kel COMMAND --help prints, by command word.
const std::map<std::string, std::string> kCommandHelp = {
    {"update", "Usage: kel update [options]\nupdate everything (alias: -Syu)\n" + kPacmanOptions},
    {"install",
     "Usage: kel install [options] <name>\ninstall from repos, aur-mirror, or flatpak (alias: -S)\n" + kPacmanOptions},
    {"remove",
     "Usage: kel remove [options] <name>\nremove an installed package (alias: -R)\n\nOptions:\n"
     "  --noconfirm     ask nothing: pacman takes its default answers\n"},
    {"search",
     "Usage: kel search [options] <term>\nsearch repos + aur-mirror + flatpak (alias: -Ss)\n\nOptions:\n"
     "  --json          the results as one JSON document\n"},
    {"outdated",
     "Usage: kel outdated [options]\nlist pending updates, changing nothing (alias: -Qu)\n\nOptions:\n"
     "  -q, --quiet     names only\n"
     "  --json          the results as one JSON document\n"},
    {"list",
     "Usage: kel list [options]\nlist what is installed (alias: -Q)\n\nOptions:\n  -q, --quiet     names only\n"
     "  --json          the results as one JSON document\n"},
    {"info",
     "Usage: kel info [options] <name>\nshow what each source offers for a name (alias: -Si)\n\nOptions:\n"
     "  --json          the results as one JSON document\n"},
    {"clean",
     "Usage: kel clean [options]\nremove orphans and unused flatpak runtimes\n\nOptions:\n"
     "  --noconfirm     ask nothing: pacman takes its default answers\n"},
};

class Cli : public World {};

TEST_F(Cli, UsageFitsAnEightyColumnTerminal) {
  for (const char* command : {"update", "install", "remove", "search", "outdated", "list", "info", "clean", "mirror"}) {
    for (const Words& args : {Words{"--help"}, Words{command, "--help"}}) {
      const std::string usage = Kel(args).out;
      ASSERT_TRUE(usage.ends_with("\n"));
      for (const std::string& line : text::Split(usage.substr(0, usage.size() - 1), '\n')) {
        EXPECT_LE(line.size(), 80u) << line;
        EXPECT_FALSE(line.ends_with(" ")) << line;
      }
    }
  }
}

TEST_F(Cli, UsageForNoWordsAndHelp) {
  for (const Words& args : {Words{}, Words{"help"}, Words{"--help"}, Words{"-h"}, Words{"help", "install", "x"},
                            Words{"--help", "--version"}, Words{"-h", "install"}}) {
    Outcome r = Kel(args);
    EXPECT_EQ(r.out, kUsage) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Cli, VersionIgnoresFurtherWords) {
  for (const Words& args : {Words{"--version"}, Words{"--version", "--help", "search"}}) {
    Outcome r = Kel(args);
    EXPECT_EQ(r.out, "kel 0.1.0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Cli, UnknownCommandsAreQuotedAndExitTwo) {
  Tool("pacman");
  Tool("flatpak");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HELP", "\"HELP\""},
      {"-H", "\"-H\""},
      {"-v", "\"-v\""},
      {"-D", "\"-D\""},
      {"--sync", "\"--sync\""},
      {"hello", "\"hello\""},
      {"", "\"\""},
      {"a\nb", "\"a\\nb\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\x1b[31m", "\"\\x1b[31m\""},
      {"\xff", "\"\\xff\""},
  };
  for (const auto& [word, shown] : cases) {
    Outcome r = Kel({word, "search"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kel: unknown command " + shown + " (try `kel --help`)\n");
    EXPECT_EQ(r.status, 2);
  }
  EXPECT_EQ(Calls(), Words{});
}

// A word that begins a command names it; else a word an edit or two away
// from a command (a letter wrong, missing, extra, or two swapped; one edit
// for a word of up to five letters) names the command it is close to.
TEST_F(Cli, MistypedCommandsAreAnsweredWithTheCloseOne) {
  Tool("pacman");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"instal", "`kel install`"},
      {"serach", "`kel search`"},
      {"udpate", "`kel update`"},
      {"Install", "`kel install`"},
      {"--Version", "`kel --version`"},
      {"lsit", "`kel list`"},
      {"infos", "`kel info`"},
      {"claen", "`kel clean`"},
      {"outdate", "`kel outdated`"},
      {"mirrors", "`kel mirror`"},
      {"rmove", "`kel remove`"},
      {"hlep", "`kel help`"},
      // A beginning wins over a word two edits away (list).
      {"inst", "`kel install`"},
      {"in", "`kel install` or `kel info`"},
      {"out", "`kel outdated`"},
      {"--ver", "`kel --version`"},
      // pacman's spellings are close to kel's aliases.
      {"-ss", "`kel -Ss`"},
      {"-SS", "`kel -Ss`"},
      {"-Qux", "`kel -Qu`"},
  };
  for (const auto& [word, close] : cases) {
    Outcome r = Kel({word, "vim"});
    EXPECT_EQ(r.err, "kel: unknown command \"" + word + "\" (try `kel --help`) (did you mean " + close + "?)\n");
    EXPECT_EQ(r.status, 2);
  }
  // Three edits are too far to guess; so are two from a word of four
  // letters, and any from a word of two.
  for (const char* far : {"lisst-all", "hello", "helper", "-x", "i"}) {
    EXPECT_EQ(Kel({far}).err, "kel: unknown command \"" + std::string(far) + "\" (try `kel --help`)\n") << far;
  }
  EXPECT_EQ(Calls(), Words{});
}

// pacman's operations, typed from habit, are answered with what does the
// job in kel; -Sy alone is refused for the partial upgrade it leads to.
// Nothing runs.
TEST_F(Cli, PacmanOperationsArePointedAtTheirCommand) {
  for (const char* tool : {"pacman", "sudo", "flatpak"}) Tool(tool);
  const std::string partial =
      "the databases without upgrading, and the next install from them is a partial upgrade, which Arch does not "
      "support: kel update refreshes and upgrades together\n";
  const std::string update = " is pacman's; kel update refreshes and upgrades everything\n";
  const std::string info = " is pacman's; kel info NAME shows what each source offers\n";
  const std::string clean = " is pacman's; kel clean removes the orphans and unused flatpak runtimes\n";
  const std::string remove =
      " is pacman's; kel remove NAME removes a package, then kel clean what nothing needs any more\n";
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"-Sy"}, "kel: -Sy alone refreshes " + partial},
      {{"-Sy", "vim"}, "kel: -Sy alone refreshes " + partial},
      {{"-Syy"}, "kel: -Syy alone refreshes " + partial},
      {{"-Syyu"}, "kel: -Syyu" + update},
      {{"-Suy", "--noconfirm"}, "kel: -Suy" + update},
      {{"-Qi", "vim"}, "kel: -Qi" + info},
      {{"-Sii", "vim"}, "kel: -Sii" + info},
      {{"-Qdt"}, "kel: -Qdt" + clean},
      {{"-Qdtq"}, "kel: -Qdtq" + clean},
      {{"-Rns", "vim"}, "kel: -Rns" + remove},
      {{"-Rs", "vim"}, "kel: -Rs" + remove},
      {{"-Sc"},
       "kel: -Sc is pacman's; kel keeps no package cache of its own to clean (sudo pacman -Sc cleans pacman's)\n"},
      {{"-U", "x.pkg.tar.zst"},
       "kel: -U is pacman's; kel installs from repositories and flatpak remotes, a package file with sudo pacman -U\n"},
      {{"-Qs", "vim"},
       "kel: -Qs is pacman's; kel list shows what is installed, kel search TERM what the sources offer\n"},
  };
  for (const auto& [args, err] : cases) {
    Outcome r = Kel(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
  }
  // Only in first place, as an alias.
  EXPECT_EQ(Kel({"install", "-Sy"}).err, "kel: unknown option \"-Sy\" for install (try kel --help)\n");
  EXPECT_EQ(Calls(), Words{});
}

// A command without the name or term it works on says how to use it, before
// anything else: no outside program, and no audit (where the weak
// pacman.conf can be shown, it would warn).
TEST_F(Cli, CommandsWithoutTheirOperandAreUsageErrorsAndRunNothing) {
  PacmanConf(kWeakPacmanConf);
  for (const char* tool : {"pacman", "sudo", "flatpak", "aur", "docker"}) Tool(tool);
  const std::string install = "kel: install requires a package name (usage: kel install <name>)\n";
  const std::string remove = "kel: remove requires a package name (usage: kel remove <name>)\n";
  const std::string search = "kel: search requires a term (usage: kel search <term>)\n";
  const std::vector<std::pair<Words, std::string>> cases = {
      {{"install"}, install},
      {{"-S"}, install},
      {{"remove"}, remove},
      {{"-R"}, remove},
      {{"search"}, search},
      {{"-Ss"}, search},
      // A term of blanks alone is no term.
      {{"search", ""}, search},
      {{"search", " ", "\t"}, search},
      {{"-Ss", "\xc2\xa0"}, search},
  };
  for (const auto& [args, err] : cases) {
    Outcome r = Kel(args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
  }
  EXPECT_EQ(Calls(), Words{});
}

TEST_F(Cli, AliasOnlyInFirstPlace) {
  Tool("pacman");
  Tool("flatpak");
  Outcome r = Kel({"search", "-S"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), (Words{"pacman -Ss -- -S", "flatpak search -- -S"}));
}

// A help word after a command shows that command's usage and options and
// does nothing else: no audit (the weak pacman.conf would warn), no
// configuration, no outside program, no file touched.
TEST_F(Cli, HelpWordsAfterACommandOnlyShowTheUsage) {
  if (std::string why = PacmanConf(kWeakPacmanConf); !why.empty()) GTEST_SKIP() << why;
  for (const char* tool : {"pacman", "sudo", "flatpak", "aur", "docker"}) Tool(tool);
  const std::string allowlist = WriteFile("allowlist.yaml", "packages:\n      - name: foo\n");
  Env("KEL_ALLOWLIST", allowlist);
  const std::vector<Words> commands = {
      {"update"},
      {"-Syu"},
      {"install"},
      {"-S"},
      {"install", "firefox"},
      {"remove"},
      {"-R", "foo"},
      {"search"},
      {"-Ss", "x", "y"},
      {"mirror"},
      {"outdated"},
      {"-Qu"},
      {"list", "-q"},
      {"info", "vim"},
      {"-Si"},
      {"clean", "--noconfirm"},
      {"update", "firefox"},
      {"install", "--bogus", "vim"},
      {"mirror", "add", "foo"},
      {"mirror", "show"},
      {"mirror", "remove", "foo"},
      {"mirror", "list"},
      {"mirror", "bogus"},
  };
  for (const Words& command : commands) {
    for (const char* help : {"-h", "--help"}) {
      Words args = command;
      args.push_back(help);
      // kel mirror's help is the list of its subcommands.
      const std::map<std::string, std::string> words = {{"-Syu", "update"}, {"-S", "install"},   {"-R", "remove"},
                                                        {"-Ss", "search"},  {"-Qu", "outdated"}, {"-Si", "info"}};
      const std::string& usage = command[0] == "mirror"
                                     ? kMirrorUsage
                                     : kCommandHelp.at(words.contains(command[0]) ? words.at(command[0]) : command[0]);
      Outcome r = Kel(args);
      EXPECT_EQ(r.out, usage) << ::testing::PrintToString(args);
      EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
      EXPECT_EQ(r.status, 0);
      // The help word may stand anywhere after the command word.
      args.pop_back();
      args.insert(args.begin() + 1, help);
      EXPECT_EQ(Kel(args).out, usage) << ::testing::PrintToString(args);
    }
  }
  EXPECT_EQ(Calls(), Words{});
  EXPECT_EQ(ReadFile("allowlist.yaml"), "packages:\n      - name: foo\n");
}

TEST_F(Cli, UsageAndVersionThatCannotBeWrittenFail) {
  for (const Words& args : {Words{"--version"}, Words{}, Words{"help"}, Words{"update", "--help"}}) {
    stdout_to_ = "/dev/full";
    Outcome r = Kel(args);
    EXPECT_EQ(r.err, "kel: write error: no space left on device\n") << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 1);
    stdout_to_.clear();
    close_stdout_ = true;
    r = Kel(args);
    EXPECT_EQ(r.err, "kel: write error: bad file descriptor\n") << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 1);
    close_stdout_ = false;
  }
  // A usage error keeps its own status.
  stdout_to_ = "/dev/full";
  EXPECT_EQ(Kel({"nope"}).status, 2);
  EXPECT_EQ(Calls(), Words{});
}

}  // namespace
}  // namespace kel::testing
