// The configuration file: Load over a file of fuzzed bytes, with no setting
// in the environment, gives for each of the four keys the last trimmed value
// the file holds for it (tilde-expanded), or the default when there is none,
// and warns of every other key, in file order, and then of a prefer value
// that is none of the three.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "fuzz.h"
#include "io/io.h"

namespace {

constexpr const char* kHome = "/home/fuzz";

constexpr std::string_view kKeys[] = {"allowlist", "builder_image", "prefer", "sudo"};

// The file read line by line as its documentation describes it: for each
// key the value of the last line that sets it (empty when that line has
// none) and that line's number, and the warnings of unknown keys.
struct File {
  struct Setting {
    std::string value;
    std::size_t line = 0;
  };
  std::map<std::string, Setting, std::less<>> last;
  std::vector<std::string> warnings;
};

File Read(const std::string& path, std::string_view bytes) {
  File file;
  std::size_t number = 0;
  for (std::string line : kel::text::Split(bytes, '\n')) {
    ++number;
    if (line.ends_with('\r')) line.pop_back();
    std::string_view trimmed = kel::text::Trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(kel::text::Trim(trimmed.substr(0, eq)));
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
      file.warnings.push_back(path + ":" + std::to_string(number) + ": unknown setting " + kel::text::Quote(key));
    }
    file.last[key] = {std::string(kel::text::Trim(trimmed.substr(eq + 1))), number};
  }
  return file;
}

std::string Value(const File& file, std::string_view key) {
  const auto it = file.last.find(key);
  return it == file.last.end() ? "" : it->second.value;
}

std::string Expected(const File& file, std::string_view key, const std::string& fallback) {
  const std::string value = Value(file, key);
  if (value.empty()) return fallback;
  if (value == "~") return kHome;
  if (value.starts_with("~/")) return kel::text::JoinPath({kHome, std::string_view(value).substr(2)});
  return value;
}

std::string Show(const std::vector<std::string>& lines) { return kel::text::JoinWords(lines, "\n"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    std::string p = kel::fuzz::ScratchDir() + "/config";
    ::setenv("KEL_CONFIG", p.c_str(), 1);
    ::setenv("HOME", kHome, 1);
    for (const char* name : {"KEL_ALLOWLIST", "KEL_BUILDER_IMAGE", "KEL_PREFER", "KEL_SUDO"}) ::unsetenv(name);
    return p;
  }();
  // Lines too long for the reader are the unit tests' business.
  if (size >= kel::io::kLineBuffer) return 0;
  const std::string_view bytes = kel::fuzz::Bytes(data, size);
  kel::fuzz::WriteFile(path, bytes);
  const File file = Read(path, bytes);

  const kel::config::Config config = kel::config::Load();
  const std::string allowlist = std::string(kHome) + "/ArgoCD/applications/aur-mirror/allowlist.yaml";
  KEL_CHECK(config.allowlist == Expected(file, "allowlist", allowlist), config.allowlist);
  KEL_CHECK(config.builder_image == Expected(file, "builder_image", std::string(kel::config::kDefaultBuilderImage)),
            config.builder_image);
  const std::string prefer = Expected(file, "prefer", "system");
  const kel::config::Preference want = prefer == "flatpak" ? kel::config::Preference::kFlatpak
                                       : prefer == "ask"   ? kel::config::Preference::kAsk
                                                           : kel::config::Preference::kSystem;
  KEL_CHECK(config.prefer == want, prefer);
  const std::string sudo = Expected(file, "sudo", "sudo");
  KEL_CHECK(config.sudo == sudo && config.sudo_from == (Value(file, "sudo").empty() ? "" : path), config.sudo);

  std::vector<std::string> warnings = file.warnings;
  if (prefer != "system" && prefer != "flatpak" && prefer != "ask") {
    warnings.push_back(path + ":" + std::to_string(file.last.at("prefer").line) + ": unknown prefer value " +
                       kel::text::Quote(prefer) + " (system, flatpak or ask); using system");
  }
  KEL_CHECK(config.warnings == warnings, Show(config.warnings) + "\nwanted\n" + Show(warnings));
  return 0;
}
