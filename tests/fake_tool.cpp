// A stand-in for pacman, flatpak, sudo, aur and docker in end-to-end tests.
// It is installed under the tool's name; FAKE_TOOLS_DIR holds its rules
// (fake/NAME/ruleN.* and fake/NAME/default.*) and the call log (calls).
// Every call is logged as one record (call_log.h).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "call_log.h"

namespace {

std::string Root() {
  const char* dir = std::getenv("FAKE_TOOLS_DIR");
  return dir ? dir : ".";
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

void LogRecord(const std::vector<std::string>& words) {
  std::string r = kel::testing::Record(words);
  int fd = ::open((Root() + "/calls").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, r.data(), r.size()) < 0) std::perror("fake-tool: log");
  ::close(fd);
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reads up to a line feed without reading past it, as an interactive tool does.
std::string ReadLine() {
  std::string line;
  char c;
  while (::read(0, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

int Reply(const std::string& stem, const std::string& name) {
  std::string bytes;
  if (ReadFile(stem + ".stdin", bytes)) LogRecord({name + ":stdin", ReadLine()});
  if (ReadFile(stem + ".out", bytes)) WriteAll(1, bytes);
  if (ReadFile(stem + ".err", bytes)) WriteAll(2, bytes);
  std::string status = "0";
  ReadFile(stem + ".status", status);
  return std::atoi(status.c_str());
}

// A rule's word kel::testing::kAnyWord stands for any one word.
bool Matches(const std::vector<std::string>& rule, const std::vector<std::string>& args) {
  if (rule.size() != args.size()) return false;
  for (std::size_t i = 0; i < rule.size(); ++i) {
    if (rule[i] != args[i] && rule[i] != kel::testing::kAnyWord) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = argv[0];
  if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  std::vector<std::string> words(argv, argv + argc);
  words[0] = name;
  LogRecord(words);

  // sudo and the tools that stand in for it (and fakeroot) run the rest.
  if (name == "sudo" || name == "doas" || name == "run0" || name == "fakeroot") {
    if (name == "fakeroot" && argc > 1 && std::strcmp(argv[1], "--") == 0) ++argv, --argc;
    if (argc < 2) return 1;
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "sudo: %s: command not found\n", argv[1]);
    return 1;
  }

  const std::string dir = Root() + "/fake/" + name;
  const std::vector<std::string> args(words.begin() + 1, words.end());
  // Rules for exact arguments first, then those for a first argument.
  for (const char* kind : {".args", ".first"}) {
    for (int i = 0;; ++i) {
      const std::string stem = dir + "/rule" + std::to_string(i);
      std::string expected;
      if (!ReadFile(stem + ".args", expected) && !ReadFile(stem + ".first", expected)) break;
      if (!ReadFile(stem + kind, expected)) continue;
      if (std::string(kind) == ".first") {
        if (expected == (argc > 1 ? argv[1] : "")) return Reply(stem, name);
        continue;
      }
      const auto records = kel::testing::ParseRecords(expected);
      if (!records.empty() && Matches(records[0], args)) return Reply(stem, name);
    }
  }
  return Reply(dir + "/default", name);
}
