// The three settings that steer kel, each from the environment, else from a
// key=value file in the user's configuration directory, else a default.
#pragma once

#include <string>
#include <string_view>

namespace kel::config {

struct Config {
  std::string Allowlist;
  std::string BuilderImage;
  std::string Prefer;
};

// The container image in which `aur depends -n` runs when aurutils is not
// installed. It must carry the `aur` tool on its PATH and stay pinned by a
// sha256 digest, so that every run resolves with the same build; users point
// elsewhere with KEL_BUILDER_IMAGE or the builder_image key of the file.
inline constexpr std::string_view kDefaultBuilderImage =
    "ghcr.io/kel-project/aur-builder@sha256:44c16ee5e45893ebd965e2098e5f79fa2b3529673c294f783e6ca1376ad30365";

// Reads the file afresh and resolves every setting; a missing or unreadable
// file counts as an empty one, so loading never fails.
Config Load();

// Exposed for tests: where Load looks for the file.
std::string configPath();

}  // namespace kel::config
