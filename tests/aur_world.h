// A world with a small AUR of its own on 127.0.0.1: the RPC answers from
// records the test writes, and git serves the package bases that the test
// commits and pushes, so that kel's HTTP, JSON and git paths run for real
// without any outside network.
#pragma once

#include <elf.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "world.h"

namespace kel::testing {

// Whether kel is linked fully statically: such a kel has no dynamic loader
// to map libcurl with, and refuses to ask the AUR.
inline bool StaticKel() {
  std::ifstream file(KEL_BINARY, std::ios::binary);
  Elf64_Ehdr header{};
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr program{};
    file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof program));
    if (!file.read(reinterpret_cast<char*>(&program), sizeof program)) return false;
    if (program.p_type == PT_INTERP) return false;
  }
  return true;
}

class AurWorld : public World {
 protected:
  void SetUp() override {
    if (StaticKel()) GTEST_SKIP() << "kel is linked statically and cannot load libcurl (the dynamic builds run this)";
    World::SetUp();
    aur_ = dir_ + "/aur";
    std::filesystem::create_directories(aur_ + "/rpc");
    std::filesystem::create_directories(aur_ + "/git");
    std::filesystem::create_symlink("/usr/bin/git", bin_ + "/git");
    server_ = ::fork();
    if (server_ == 0) {
      ::execl(KEL_PYTHON3, KEL_PYTHON3, KEL_AUR_STANDIN, aur_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(AwaitFile("aur/port")) << "the AUR stand-in did not start";
    url_ = "http://127.0.0.1:" + ReadFile("aur/port");
    Env("KEL_AUR_URL", url_);
  }

  void TearDown() override {
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
      server_ = -1;
    }
    World::TearDown();
  }

  // The RPC's record of a package; a maintainer of nullopt is an orphan.
  void Package(const std::string& name, const std::string& base, std::optional<std::string> maintainer,
               const Words& depends = {}) {
    records_[name] = Record{base, std::move(maintainer), depends};
    WriteRecord(name);
  }
  void Drop(const std::string& name) {
    records_.erase(name);
    std::filesystem::remove(aur_ + "/rpc/" + name + ".json");
  }

  // Commits files (path to text; an empty text removes the file) to base and
  // pushes; force rewrites the branch from nothing first. Returns the commit.
  std::string Push(const std::string& base, const std::map<std::string, std::string>& files, const std::string& message,
                   bool force = false, std::int64_t when = 0) {
    const std::string work = aur_ + "/work/" + base;
    const std::string bare = aur_ + "/git/" + base + ".git";
    if (!std::filesystem::exists(work)) {
      Git("init -q -b master " + Q(work));
      Git("init -q --bare -b master " + Q(bare));
    }
    if (force)
      Git("-C " + Q(work) + " checkout -q --orphan rewritten && git -C " + Q(work) + " rm -rq --cached . || true");
    for (const auto& [path, text] : files) {
      if (text.empty()) {
        std::filesystem::remove(work + "/" + path);
      } else {
        std::ofstream(work + "/" + path, std::ios::binary) << text;
      }
    }
    const std::string date = when ? "@" + std::to_string(when) + " +0000" : "";
    Git("-C " + Q(work) + " add -A && " +
        (date.empty() ? "" : "GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date + "' ") + "git -C " +
        Q(work) + " -c user.name=test -c user.email=test@example.org commit -q --allow-empty -m " + Q(message));
    if (force) Git("-C " + Q(work) + " branch -q -M master");
    Git("-C " + Q(work) + " push -q --force " + Q(bare) + " master");
    Git("--git-dir=" + Q(bare) + " update-server-info");
    // The RPC says when a base last changed, as the AUR does on a push.
    for (const auto& [name, record] : records_) {
      if (record.base == base) WriteRecord(name);
    }
    return Head(base);
  }

  std::string Head(const std::string& base) {
    return Output("git --git-dir=" + Q(aur_ + "/git/" + base + ".git") + " rev-parse master");
  }

  // The stand-in's requests so far: "rpc N" or "git PATH".
  Words Requests() const {
    std::ifstream in(aur_ + "/requests.log");
    Words lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::size_t Count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& r : Requests()) n += r.starts_with(prefix);
    return n;
  }
  // How many times kel fetched from the AUR's git (once per fetch or clone).
  std::size_t Fetches() const {
    std::size_t n = 0;
    for (const std::string& r : Requests()) n += r.ends_with("/info/refs");
    return n;
  }
  void ClearRequests() { std::filesystem::remove(aur_ + "/requests.log"); }

  static std::string Q(const std::string& word) { return "'" + word + "'"; }
  static void Git(const std::string& args) {
    const std::string command = "cd / && HOME=/nonexistent GIT_CONFIG_NOSYSTEM=1 git " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
      ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::string aur_;
  std::string url_;

 private:
  struct Record {
    std::string base;
    std::optional<std::string> maintainer;
    Words depends;
  };

  void WriteRecord(const std::string& name) {
    const Record& r = records_[name];
    std::string json = "{\"Name\": \"" + name + "\", \"PackageBase\": \"" + r.base + "\", \"Maintainer\": ";
    json += r.maintainer ? "\"" + *r.maintainer + "\"" : "null";
    json += ", \"LastModified\": " + std::to_string(std::time(nullptr)) + ", \"Depends\": [";
    for (std::size_t i = 0; i < r.depends.size(); ++i) json += (i ? ", \"" : "\"") + r.depends[i] + "\"";
    json += "]}";
    std::ofstream(aur_ + "/rpc/" + name + ".json") << json;
  }

  pid_t server_ = -1;
  std::map<std::string, Record> records_;
};

}  // namespace kel::testing
