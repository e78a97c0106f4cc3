// Readers of YAML that kel does not link: yamllint, as GitOps repositories
// run it in CI, and PyYAML, a second loader for what libyaml's own loader
// is compared with. Each answers nullopt where it is not installed, so that
// a test can say it skipped that reader.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

namespace kel::testing {

// Runs a shell command line and returns what it printed, or nullopt when it
// could not run.
inline std::optional<std::string> Output(const std::string& command, int* status = nullptr) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline bool Installed(const char* program) { return ::access((std::string("/usr/bin/") + program).c_str(), X_OK) == 0; }

// What yamllint finds in the file at path under the default and the
// relaxed rules, warnings included, one line each; "" when it finds
// nothing.
inline std::optional<std::string> YamlLint(const std::string& path) {
  if (!Installed("yamllint")) return std::nullopt;
  std::string found;
  for (const char* rules : {"default", "relaxed"}) {
    std::optional<std::string> out =
        Output("/usr/bin/yamllint -f parsable -d " + std::string(rules) + " '" + path + "' 2>&1");
    if (!out) return std::nullopt;
    found += *out;
  }
  return found;
}

// What PyYAML's safe loader makes of the file at path: the value of a
// Python expression over docs (every document of the file), as JSON.
inline std::optional<std::string> PyYaml(const std::string& path, const std::string& expression) {
  if (!Installed("python3")) return std::nullopt;
  int status = 0;
  std::optional<std::string> out = Output(
      "/usr/bin/python3 -c 'import json, sys, yaml\n"
      "docs = list(yaml.safe_load_all(open(sys.argv[1], \"rb\")))\n"
      "print(json.dumps(" +
          expression + "))' '" + path + "' 2>&1",
      &status);
  if (!out || (status != 0 && out->find("No module named") != std::string::npos)) return std::nullopt;
  if (!out->empty() && out->back() == '\n') out->pop_back();
  return out;
}

}  // namespace kel::testing
