// The configuration file: Load over a file of fuzzed bytes, with no setting
// in the environment, gives for each key the last trimmed value the file
// holds for it (tilde-expanded), or the default when there is none.
#include <cstdlib>
#include <string>

#include "config/config.h"
#include "fuzz.h"
#include "io/io.h"

namespace {

constexpr const char* kHome = "/home/fuzz";

// The value the file gives key, read line by line as the documentation of
// the file describes it; empty when the key is missing or has no value.
std::string LastValue(std::string_view file, std::string_view key) {
  std::string value;
  for (std::string line : kel::text::Split(file, '\n')) {
    if (line.ends_with('\r')) line.pop_back();
    std::string_view trimmed = kel::text::Trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos || kel::text::Trim(trimmed.substr(0, eq)) != key) continue;
    value = kel::text::Trim(trimmed.substr(eq + 1));
  }
  return value;
}

std::string Expected(std::string_view file, std::string_view key, const std::string& fallback) {
  const std::string value = LastValue(file, key);
  if (value.empty()) return fallback;
  if (value == "~") return kHome;
  if (value.starts_with("~/")) return kel::text::JoinPath({kHome, std::string_view(value).substr(2)});
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    std::string p = kel::fuzz::ScratchDir() + "/config";
    ::setenv("KEL_CONFIG", p.c_str(), 1);
    ::setenv("HOME", kHome, 1);
    for (const char* name : {"KEL_ALLOWLIST", "KEL_BUILDER_IMAGE", "KEL_PREFER"}) ::unsetenv(name);
    return p;
  }();
  // Lines too long for the reader are the unit tests' business.
  if (size >= kel::io::kLineBuffer) return 0;
  const std::string_view file = kel::fuzz::Bytes(data, size);
  kel::fuzz::WriteFile(path, file);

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
  return 0;
}
