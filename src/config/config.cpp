#include "config/config.h"

#include <cstdlib>
#include <unordered_map>

#include "io/io.h"
#include "text/text.h"

namespace kel::config {

namespace {

using Pairs = std::unordered_map<std::string, std::string>;

constexpr std::string_view kAllowlistUnderHome = "ArgoCD/applications/aur-mirror/allowlist.yaml";

// A variable set to the empty string counts as unset.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

Pairs parseFile(const std::string& path) {
  Pairs pairs;
  // The file is optional: an open or read error keeps the pairs read so far.
  (void)io::ForEachLine(path, [&](const std::string& raw) {
    std::string_view line = text::Trim(raw);
    if (line.empty() || line[0] == '#') return true;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    pairs[std::string(text::Trim(line.substr(0, eq)))] = std::string(text::Trim(line.substr(eq + 1)));
    return true;
  });
  return pairs;
}

std::string expandTilde(const std::string& value) {
  if (value == "~") return env("HOME");
  if (!value.starts_with("~/")) return value;
  const std::string home = env("HOME");
  return text::JoinPath({home, std::string_view(value).substr(2)});
}

std::string resolve(const char* variable, const Pairs& file, const std::string& key, std::string_view fallback) {
  if (std::string value = env(variable); !value.empty()) return expandTilde(value);
  if (auto it = file.find(key); it != file.end() && !it->second.empty()) return expandTilde(it->second);
  return std::string(fallback);
}

// The setting is not case-folded: "Flatpak" means the system side.
Preference preferenceOf(std::string_view value) {
  if (value == "flatpak") return Preference::kFlatpak;
  if (value == "ask") return Preference::kAsk;
  return Preference::kSystem;
}

}  // namespace

bool BareProgramName(std::string_view name) {
  if (name.empty() || name.front() == '-' || name.front() == '.') return false;
  for (const unsigned char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && c != '-' && c != '_' && c != '.' && c != '+') return false;
  }
  return true;
}

std::string configPath() {
  if (std::string path = env("KEL_CONFIG"); !path.empty()) return path;
  std::string base = env("XDG_CONFIG_HOME");
  if (base.empty()) {
    const std::string home = env("HOME");
    base = text::JoinPath({home, ".config"});
  }
  return text::JoinPath({base, "kel", "config"});
}

Config Load() {
  const Pairs file = parseFile(configPath());
  const std::string home = env("HOME");
  const std::string allowlist = text::JoinPath({home, kAllowlistUnderHome});
  Config config;
  config.Allowlist = resolve("KEL_ALLOWLIST", file, "allowlist", allowlist);
  config.BuilderImage = resolve("KEL_BUILDER_IMAGE", file, "builder_image", kDefaultBuilderImage);
  config.Prefer = preferenceOf(resolve("KEL_PREFER", file, "prefer", "system"));
  config.Sudo = resolve("KEL_SUDO", file, "sudo", config.Sudo);
  if (!env("KEL_SUDO").empty()) {
    config.SudoFrom = "KEL_SUDO";
  } else if (auto it = file.find("sudo"); it != file.end() && !it->second.empty()) {
    config.SudoFrom = configPath();
  }
  return config;
}

}  // namespace kel::config
