// The four settings that steer kel (the allowlist, the builder image, the
// preference between pacman and flatpak, the program that runs pacman as
// root), each from the environment, else from a key=value file in the
// user's configuration directory, else a default.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "buildinfo.h"
#include "error/error.h"

namespace kel::config {

// Where install takes a name from when pacman and flatpak both offer it.
enum class Preference {
  kSystem,   // pacman: the default, and any spelling but the two below
  kFlatpak,  // "flatpak", exactly
  kAsk,      // "ask", exactly: the user chooses at a prompt
};

struct Config {
  std::string allowlist;
  // The dotted key path of the list that kel adds entries to when entries
  // stand in several lists ("settings.packages"); empty for none.
  std::string allowlist_list;
  std::string builder_image;
  Preference prefer = Preference::kSystem;
  // Where builder_image was set: "KEL_BUILDER_IMAGE", "FILE:LINE", or
  // "built-in default".
  std::string builder_image_from;
  // The mistakes found in the settings, one warning each, in file order.
  std::vector<std::string> warnings;
  // No home directory was found, and the allowlist's path or the file that
  // may name it is relative to the working directory for want of one.
  bool no_home = false;
  // The program put before pacman when it changes the system: sudo, doas
  // or run0; and where that came from (KEL_SUDO, the file's path, or "").
  std::string sudo = "sudo";
  std::string sudo_from;
  // The fingerprint of the key that signs [aur-mirror], "" for none: the
  // audit before install and update checks it in pacman's keyring.
  std::string mirror_key;
  // The news feed shown before an update, and whether to show it at all
  // (news = off turns it off).
  std::string news_url;
  bool news = true;
  // The AUR's address, and how long one request to it may take.
  std::string aur_url;
  long aur_timeout = 30;
};

// Arch's news feed.
inline constexpr std::string_view kDefaultNewsURL = "https://archlinux.org/feeds/news/";

// Where kel keeps what it remembers between runs: $XDG_STATE_HOME/kel, else
// ~/.local/state/kel.
std::string StateDir();

inline constexpr std::string_view kDefaultAurUrl = "https://aur.archlinux.org";

// Where kel keeps its clones of the AUR's package bases:
// $XDG_CACHE_HOME/kel/aur, else ~/.cache/kel/aur.
std::string AurCacheDir();

// A sudo setting must be a bare program name, found on PATH as pacman is:
// no path, no options, no words.
bool BareProgramName(std::string_view name);

// The container image in which `aur depends -n` runs when aurutils is not
// installed, as the packager chose it at build time (KEL_BUILDER_IMAGE, a
// reference pinned by its digest); empty when the build names none. Users
// point elsewhere with KEL_BUILDER_IMAGE or the builder_image key of the file.
// NOLINTNEXTLINE(readability-redundant-string-init): the build decides the value, empty where it names no image
inline constexpr std::string_view kDefaultBuilderImage = KEL_BUILDER_IMAGE;

// Reads the file afresh and resolves every setting; a missing or unreadable
// file counts as an empty one, so loading never fails.
Config Load();

// Where Load looks for the file.
std::string ConfigPath();

// The user's home directory: HOME, else the password database's entry for
// the user; "" when neither names one.
std::string Home();

// The builder image as a word of docker's command line: a container image
// reference, or "invalid builder image %q (from SOURCE)".
error::Err CheckBuilderImage(const Config& config);

}  // namespace kel::config
