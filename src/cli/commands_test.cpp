// The table of commands drives the usage text and is what every completion
// script offers as kel's first word.
#include "cli/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace kel::cli {
namespace {

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(KEL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every word that may stand first: each command word and each alias.
std::set<std::string> FirstWords() {
  std::set<std::string> words;
  for (const Command& command : Commands()) {
    words.emplace(command.word);
    if (!command.alias.empty()) words.emplace(command.alias);
  }
  return words;
}

std::set<std::string> AllMatches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) found.insert((*it)[1]);
  return found;
}

TEST(Commands, CompletionScriptsOfferEveryFirstWordAndNoOther) {
  const std::string bash = ReadSource("completions/kel.bash");
  std::smatch list;
  ASSERT_TRUE(
      std::regex_search(bash, list, std::regex(R"(cword == 1\)\); then\s+COMPREPLY=\(\$\(compgen -W '([^']*)')")));
  const std::string words = list[1];
  EXPECT_EQ(AllMatches(words, std::regex(R"((\S+))")), FirstWords()) << "completions/kel.bash";

  const std::string zsh = ReadSource("completions/_kel");
  const std::size_t from = zsh.find("commands=(");
  ASSERT_NE(from, std::string::npos);
  const std::string zsh_commands = zsh.substr(from, zsh.find("\n  )", from) - from);
  EXPECT_EQ(AllMatches(zsh_commands, std::regex(R"(\n\s+'([^:']+):)")), FirstWords()) << "completions/_kel";

  const std::string fish = ReadSource("completions/kel.fish");
  EXPECT_EQ(AllMatches(fish, std::regex(R"(-n '__kel_at 1' -a (\S+))")), FirstWords()) << "completions/kel.fish";
}

TEST(Commands, CompletionScriptsOfferEveryOption) {
  for (const char* script : {"completions/kel.bash", "completions/_kel", "completions/kel.fish"}) {
    const std::string text = ReadSource(script);
    for (const OptionWord& option : OptionWords()) {
      // fish names its long options without their dashes (-l needed).
      const std::string word(option.word);
      const std::string fish_form = word.starts_with("--") ? "-l " + word.substr(2) : "-s " + word.substr(1);
      EXPECT_TRUE(text.find(word) != std::string::npos || text.find(fish_form) != std::string::npos)
          << script << " lacks " << word;
    }
  }
}

// An answer to a pacman word that is also a command or alias would never be
// given; each answer names the word it answers.
TEST(Commands, PacmanWordsAreNoCommandsAndNameThemselves) {
  for (const char* word : {"-Sy", "-Syyu", "-Qi", "-Qdt", "-Rns", "-Rs", "-Sc", "-U", "-Sii"}) {
    const PacmanWord* pacman = FindPacmanWord(word);
    ASSERT_NE(pacman, nullptr) << word;
    EXPECT_EQ(FindCommand(word), nullptr) << word;
    EXPECT_TRUE(pacman->answer.starts_with(std::string(word) + " ")) << pacman->answer;
  }
  EXPECT_EQ(FindPacmanWord("-S"), nullptr);
  EXPECT_EQ(FindPacmanWord("-sy"), nullptr);
}

TEST(Commands, UsageLinesKeepTheirColumns) {
  ASSERT_NE(FindCommand("install"), nullptr);
  EXPECT_EQ(UsageLine(*FindCommand("install")),
            "  kel install <name>    install from repos, aur-mirror, or flatpak (alias: -S)\n");
  EXPECT_EQ(UsageLine(*FindCommand("-Qu")),
            "  kel outdated          list pending updates, changing nothing (alias: -Qu)\n");
  EXPECT_EQ(FindCommand("-Syu"), FindCommand("update"));
  EXPECT_EQ(FindCommand("Install"), nullptr);
  EXPECT_EQ(FindCommand(""), nullptr);
}

}  // namespace
}  // namespace kel::cli
