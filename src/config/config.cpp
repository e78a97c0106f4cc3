#include "config/config.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "io/io.h"
#include "text/text.h"
#include "validate/validate.h"

namespace kel::config {

namespace {

// One key's value and the line of the file that set it last.
struct Setting {
  std::string value;
  std::size_t line = 0;
};
using Pairs = std::unordered_map<std::string, Setting>;

constexpr std::string_view kAllowlistUnderHome = "ArgoCD/applications/aur-mirror/allowlist.yaml";
constexpr std::array<std::string_view, 9> kKeys = {"allowlist",  "allowlist_list", "builder_image", "prefer", "sudo",
                                                   "mirror_key", "news_url",       "news",          "aur_url"};

// A variable set to the empty string counts as unset.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string Where(const std::string& path, std::size_t line) { return path + ":" + std::to_string(line); }

bool Known(std::string_view key) {
  for (std::string_view k : kKeys) {
    if (k == key) return true;
  }
  return false;
}

Pairs ParseFile(const std::string& path, std::vector<std::string>& warnings) {
  Pairs pairs;
  std::size_t number = 0;
  // The file is optional: an open or read error keeps the pairs read so far.
  (void)io::ForEachLine(path, [&](const std::string& raw) {
    ++number;
    std::string_view line = text::Trim(raw);
    if (line.empty() || line[0] == '#') return true;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return true;
    std::string key(text::Trim(line.substr(0, eq)));
    if (!Known(key)) warnings.push_back(Where(path, number) + ": unknown setting " + text::Quote(key));
    pairs[std::move(key)] = {std::string(text::Trim(line.substr(eq + 1))), number};
    return true;
  });
  return pairs;
}

std::string ExpandTilde(const std::string& value, const std::string& home) {
  if (value == "~") return home;
  if (!value.starts_with("~/")) return value;
  return text::JoinPath({home, std::string_view(value).substr(2)});
}

bool UsesHome(std::string_view value) { return value == "~" || value.starts_with("~/"); }

// One setting as resolved, and where it came from: the variable's name,
// FILE:LINE, or "" for the default.
struct Resolved {
  std::string value;
  std::string from;
  bool tilde = false;  // the value was taken from the home directory
};

Resolved Resolve(const char* variable, const Pairs& file, const std::string& path, const std::string& key,
                 std::string_view fallback, const std::string& home) {
  if (std::string value = Env(variable); !value.empty()) return {ExpandTilde(value, home), variable, UsesHome(value)};
  if (auto it = file.find(key); it != file.end() && !it->second.value.empty()) {
    const std::string& value = it->second.value;
    return {ExpandTilde(value, home), Where(path, it->second.line), UsesHome(value)};
  }
  return {std::string(fallback), "", false};
}

// The setting is not case-folded: "Flatpak" means the system side, and is
// said to be a mistake.
Preference PreferenceOf(const Resolved& prefer, std::vector<std::string>& warnings) {
  if (prefer.value == "flatpak") return Preference::kFlatpak;
  if (prefer.value == "ask") return Preference::kAsk;
  if (!prefer.from.empty() && prefer.value != "system") {
    warnings.push_back(prefer.from + ": unknown prefer value " + text::Quote(prefer.value) +
                       " (system, flatpak or ask); using system");
  }
  return Preference::kSystem;
}

// The base of the file's path when neither KEL_CONFIG nor XDG_CONFIG_HOME
// names one.
bool FileUnderHome() { return Env("KEL_CONFIG").empty() && Env("XDG_CONFIG_HOME").empty(); }

// The home directory of the user's entry in the password database.
std::string PasswordHome() {
  const uid_t uid = ::getuid();
#ifdef KEL_STATIC_LIBC
  // A static C library would load the system's NSS modules, built for
  // another version of it: the static kel reads the local file alone.
  std::string home;
  if (FILE* file = std::fopen("/etc/passwd", "re")) {
    while (const passwd* entry = ::fgetpwent(file)) {
      if (entry->pw_uid == uid) {
        home = entry->pw_dir != nullptr ? entry->pw_dir : "";
        break;
      }
    }
    std::fclose(file);
  }
  return home;
#else
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
#endif
}

// A key's full fingerprint: 40 hexadecimal digits, as gpg prints it, with
// any spaces of its grouped form left out.
std::string Fingerprint(const Resolved& key, std::vector<std::string>& warnings) {
  std::string digits;
  for (char c : key.value) {
    if (c != ' ') digits += c;
  }
  const bool hex = std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (digits.empty() || (hex && digits.size() == 40)) return digits;
  warnings.push_back(key.from + ": mirror_key " + text::Quote(key.value) +
                     " is not a key fingerprint (40 hexadecimal digits); not checking the mirror's key");
  return "";
}

// KEL_AUR_TIMEOUT: whole seconds, at least 1.
long AurTimeout(std::vector<std::string>& warnings) {
  constexpr long kDefault = 30;
  const std::string value = Env("KEL_AUR_TIMEOUT");
  if (value.empty()) return kDefault;
  if (value.size() <= 6 && value.find_first_not_of("0123456789") == std::string::npos) {
    const long seconds = std::stol(value);
    if (seconds > 0) return seconds;
  }
  warnings.push_back("KEL_AUR_TIMEOUT: " + text::Quote(value) + " is no number of seconds; using 30");
  return kDefault;
}

}  // namespace

std::string AurCacheDir() {
  std::string base = Env("XDG_CACHE_HOME");
  if (base.empty() || base[0] != '/') base = text::JoinPath({Home(), ".cache"});
  return text::JoinPath({base, "kel", "aur"});
}

std::string Home() {
  if (std::string home = Env("HOME"); !home.empty()) return home;
  // cron and some service units start programs without HOME.
  return PasswordHome();
}

bool BareProgramName(std::string_view name) {
  if (name.empty() || name.front() == '-' || name.front() == '.') return false;
  for (const unsigned char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && c != '-' && c != '_' && c != '.' && c != '+') return false;
  }
  return true;
}

std::string StateDir() {
  std::string base = Env("XDG_STATE_HOME");
  if (base.empty()) base = text::JoinPath({Home(), ".local/state"});
  return text::JoinPath({base, "kel"});
}

std::string ConfigPath() {
  if (std::string path = Env("KEL_CONFIG"); !path.empty()) return path;
  std::string base = Env("XDG_CONFIG_HOME");
  if (base.empty()) base = text::JoinPath({Home(), ".config"});
  return text::JoinPath({base, "kel", "config"});
}

Config Load() {
  Config config;
  const std::string path = ConfigPath();
  const Pairs file = ParseFile(path, config.warnings);
  const std::string home = Home();
  const std::string allowlist = text::JoinPath({home, kAllowlistUnderHome});
  const Resolved list = Resolve("KEL_ALLOWLIST", file, path, "allowlist", allowlist, home);
  config.allowlist = list.value;
  config.allowlist_list = Resolve("KEL_ALLOWLIST_LIST", file, path, "allowlist_list", "", home).value;
  const Resolved image = Resolve("KEL_BUILDER_IMAGE", file, path, "builder_image", kDefaultBuilderImage, home);
  config.builder_image = image.value;
  config.builder_image_from = image.from.empty() ? "built-in default" : image.from;
  config.prefer = PreferenceOf(Resolve("KEL_PREFER", file, path, "prefer", "system", home), config.warnings);
  // The default allowlist lies under the home directory too.
  config.no_home = home.empty() && (FileUnderHome() || list.from.empty() || list.tilde);
  const Resolved sudo = Resolve("KEL_SUDO", file, path, "sudo", config.sudo, home);
  config.sudo = sudo.value;
  config.sudo_from = sudo.from == "KEL_SUDO" || sudo.from.empty() ? sudo.from : path;
  config.mirror_key = Fingerprint(Resolve("KEL_MIRROR_KEY", file, path, "mirror_key", "", home), config.warnings);
  config.news_url = Resolve("KEL_NEWS_URL", file, path, "news_url", kDefaultNewsURL, home).value;
  const Resolved news = Resolve("KEL_NEWS", file, path, "news", "on", home);
  config.news = news.value != "off";
  if (news.value != "on" && news.value != "off") {
    config.warnings.push_back(news.from + ": unknown news value " + text::Quote(news.value) + " (on or off); using on");
  }
  config.aur_url = Resolve("KEL_AUR_URL", file, path, "aur_url", kDefaultAurUrl, home).value;
  config.aur_timeout = AurTimeout(config.warnings);
  return config;
}

error::Err CheckBuilderImage(const Config& config) {
  if (validate::ImageReference(config.builder_image)) return std::nullopt;
  return error::Error{"invalid builder image " + text::Quote(config.builder_image) + " (from " +
                      config.builder_image_from + ")"};
}

}  // namespace kel::config
