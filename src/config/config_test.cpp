/*
 * Tests how kel resolves its settings from the environment, a key=value file and the defaults.
 * Each test runs in its own temporary directory with kel's variables cleared, then writes files,
 * sets variables and checks what Load, ConfigPath, Home, BareProgramName and CheckBuilderImage
 * give back. The fixture saves the variables in kVariables before a test and restores them
 * afterwards, together with the working directory that some tests change. Preferences are compared
 * through Spelled, so a case can name the spelling a user would write and not the enum value.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#ifdef KEL_HAVE_RE2
#include <re2/re2.h>
#endif
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "text/text.h"

namespace kel::config {
namespace {

// What install makes of a prefer value as the user spelled it: only
// "flatpak" and "ask", exactly, differ from the system side.
Preference Spelled(const std::string& value) {
  // Only exact matches count, so "flat  pak", "Flatpak" or " ask" all come out as kSystem.
  if (value == "flatpak") return Preference::kFlatpak;
  if (value == "ask") return Preference::kAsk;
  return Preference::kSystem;
}

namespace fs = std::filesystem;

// Where the password database puts the home of the user running the tests:
// kel's home when HOME is unset or empty.
std::string PasswordHome() {
  // Gives "" when the database has no entry for the user, so the tests that depend on it either
  // skip or compare against "".
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_dir : "";
}

// Only these seven variables are cleared and restored. saved_ is indexed in the same order, so the
// two must stay in step.
const char* const kVariables[] = {"KEL_CONFIG",        "XDG_CONFIG_HOME", "HOME",    "KEL_ALLOWLIST",
                                  "KEL_BUILDER_IMAGE", "KEL_PREFER",      "KEL_SUDO"};

// Each test starts with none of kel's variables set, in a fresh temporary
// directory, and leaves the environment and working directory as it found them.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = getenv(name);
      // nullopt marks a variable that was unset, as opposed to one set to "", so that TearDown can
      // restore either state exactly.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    ClearEnv();
    // Some tests move into dir_. TearDown returns here before Cleanup, so the process is not left
    // inside a directory that has been removed.
    cwd_ = fs::current_path();
    ASSERT_TRUE(tmp_.Create("config"));
    dir_ = tmp_.Path();
  }

  void TearDown() override {
    fs::current_path(cwd_);
    tmp_.Cleanup();
    for (std::size_t i = 0; i < saved_.size(); ++i) Set(kVariables[i], saved_[i]);
  }

  // nullopt unsets the variable. "" sets it empty, which config's Env treats the same as unset.
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  static void ClearEnv() {
    for (const char* name : kVariables) unsetenv(name);
  }

  // Writes content at path under the temporary directory and returns the
  // full path.
  std::string Write(const std::string& path, const std::string& content) { return tmp_.Write(path, content); }

  // Loads with a configuration file of the given content and HOME=/home/u.
  Config LoadFile(const std::string& content) {
    // Each call rewrites the same kel.conf. With HOME fixed, "~" and the default allowlist resolve
    // under /home/u.
    Set("KEL_CONFIG", Write("kel.conf", content));
    Set("HOME", "/home/u");
    return Load();
  }

  fs::path dir_;

 private:
  kel::testing::ScopedTempDir tmp_;
  std::vector<std::optional<std::string>> saved_;
  fs::path cwd_;
};

TEST_F(ConfigTest, DefaultsWithoutFileOrVariables) {
  // dir_ holds no .config/kel/config, so nothing but the defaults applies.
  Set("HOME", dir_.string());
  Config config = Load();
  EXPECT_EQ(config.allowlist, dir_.string() + "/ArgoCD/applications/aur-mirror/allowlist.yaml");
  EXPECT_EQ(config.builder_image, kDefaultBuilderImage);
  EXPECT_EQ(config.prefer, Spelled("system"));
  // A build names no default image, or one pinned by its digest.
#ifdef KEL_HAVE_RE2
  if (!kDefaultBuilderImage.empty()) {
    // The reference must end in "@sha256:" followed by 64 lowercase hexadecimal digits.
    EXPECT_TRUE(RE2::FullMatch(kDefaultBuilderImage, "[A-Za-z0-9][A-Za-z0-9.:/_-]*@sha256:[0-9a-f]{64}"));
  }
#endif
}

// The program before pacman, with where it came from for the message that
// refuses one that is no bare program name.
TEST_F(ConfigTest, SudoFromEnvironmentOverFileOverDefault) {
  Config config = LoadFile("");
  EXPECT_EQ(config.sudo, "sudo");
  EXPECT_EQ(config.sudo_from, "");
  config = LoadFile("sudo = doas\n");
  EXPECT_EQ(config.sudo, "doas");
  // Unlike builder_image_from, sudo_from names only the file's path, without ":LINE".
  EXPECT_EQ(config.sudo_from, dir_.string() + "/kel.conf");
  Set("KEL_SUDO", "run0");
  config = LoadFile("sudo = doas\n");
  EXPECT_EQ(config.sudo, "run0");
  EXPECT_EQ(config.sudo_from, "KEL_SUDO");
  Set("KEL_SUDO", "");
  // An empty KEL_SUDO counts as unset, and an empty file value is skipped, so the default "sudo"
  // from Config stays in place.
  EXPECT_EQ(LoadFile("sudo =\n").sudo, "sudo");
}

TEST_F(ConfigTest, SudoMustBeABareProgramName) {
  for (const char* good : {"sudo", "doas", "run0", "sudo-rs", "please", "my_sudo+1.2"}) {
    EXPECT_TRUE(BareProgramName(good)) << good;
  }
  // These fail on an empty name, a first character of '/', '.' or '-', a space, a line feed, or
  // bytes outside ASCII.
  for (const char* bad :
       {"", "/usr/bin/sudo", "./sudo", "..", ".sudo", "-E", "sudo -E", "sudo\n", "su do", "\xc3\xa9"}) {
    EXPECT_FALSE(BareProgramName(bad)) << bad;
  }
}

TEST_F(ConfigTest, EnvironmentOverFileOverDefault) {
  struct Case {
    std::optional<std::string> env;
    std::string file;
    std::string prefer;
  };
  // In order: the variable beats the file; an empty variable lets the file through; the last line
  // wins; an empty last line still replaces the earlier one and then falls back to the default;
  // and the variable is not trimmed.
  const Case cases[] = {
      {"flatpak", "prefer = ask\n", "flatpak"},
      {"", "prefer = ask\n", "ask"},
      {std::nullopt, "prefer = flatpak\nprefer = ask\n", "ask"},
      {std::nullopt, "prefer = flatpak\nprefer =\n", "system"},
      {"  ask ", "prefer = flatpak\n", "  ask "},
      {std::nullopt, "", "system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ClearEnv();
    Set("KEL_PREFER", c.env);
    EXPECT_EQ(LoadFile(c.file).prefer, Spelled(c.prefer));
  }
}

TEST_F(ConfigTest, FileLines) {
  struct Case {
    std::string file;
    std::string allowlist, image, prefer;
  };
  const std::string home_list = "/home/u/ArgoCD/applications/aur-mirror/allowlist.yaml";
  const std::string image(kDefaultBuilderImage);
  // Keys and values are trimmed at both ends but not inside. Quotes are kept as written. '#'
  // starts a comment only at the start of a line. Only the first '=' splits the line. A line
  // without '=' is ignored. CR is dropped. Keys are case-sensitive. '~' is expanded in every
  // setting, prefer included. The bytes before "prefer" in the third case stay in the key, so it
  // is unknown.
  const Case cases[] = {
      {" \t prefer \t=\t flat  pak \t\n", home_list, image, "flat  pak"},
      {"\xc2\xa0prefer = ask\xe3\x80\x80\n", home_list, image, "ask"},
      {"\xef\xbb\xbfprefer = ask\n", home_list, image, "system"},
      {"prefer = \"ask\"\n", home_list, image, "\"ask\""},
      {"  # prefer = ask\n#prefer=flatpak\n", home_list, image, "system"},
      {"allowlist = ~/a#b\n", "/home/u/a#b", image, "system"},
      {"builder_image = reg/img:tag=x\n", home_list, "reg/img:tag=x", "system"},
      {"prefer\n\nallowlist = /l\nprefer = ask", "/l", image, "ask"},
      {"prefer = ask\r\nallowlist = /l\r\nbuilder_image = img\r\n", "/l", "img", "ask"},
      {"Prefer = ask\nALLOWLIST = /l\nother = x\n", home_list, image, "system"},
      {"allowlist = ~\nbuilder_image = ~/img\nprefer = ~/p\n", "/home/u", "/home/u/img", "/home/u/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Config config = LoadFile(c.file);
    EXPECT_EQ(config.allowlist, c.allowlist);
    EXPECT_EQ(config.builder_image, c.image);
    EXPECT_EQ(config.prefer, Spelled(c.prefer));
  }
}

TEST_F(ConfigTest, OverlongLineKeepsWhatCameBefore) {
  // A line and its line feed must fit in 64 KiB: 65,535 bytes still do.
  const std::string fits = "#" + std::string(65534, 'x') + "\n";
  const std::string too_long = "#" + std::string(65535, 'x') + "\n";
  EXPECT_EQ(LoadFile(fits + "prefer = ask\n").prefer, Spelled("ask"));

  // The overlong line stops the reading but keeps what came before it, so prefer stays "ask" and
  // the allowlist line after it is never read.
  Config config = LoadFile("prefer = ask\n" + too_long + "prefer = flatpak\nallowlist = /l\n");
  EXPECT_EQ(config.prefer, Spelled("ask"));
  EXPECT_EQ(config.allowlist, "/home/u/ArgoCD/applications/aur-mirror/allowlist.yaml");
}

TEST_F(ConfigTest, UnreadableFileIsEmpty) {
  // A directory given as the file and a path that does not exist both leave no settings, so the
  // default applies.
  fs::create_directories(dir_ / "dir");
  Set("KEL_CONFIG", (dir_ / "dir").string());
  EXPECT_EQ(Load().prefer, Spelled("system"));
  Set("KEL_CONFIG", (dir_ / "missing").string());
  EXPECT_EQ(Load().prefer, Spelled("system"));
}

TEST_F(ConfigTest, TildeExpansion) {
  struct Case {
    std::optional<std::string> home;
    std::string value, expanded;
  };
  // Values starting with "~/" go through JoinPath, which collapses "//", "." and ".." and drops a
  // trailing slash: "/home/u/../v/" with "~/" gives "/home/v". A bare "~" returns HOME as it is,
  // slash and all. Any other value, including "~user", is left untouched.
  const Case cases[] = {
      {"/home/u", "~/lists/allow.yaml", "/home/u/lists/allow.yaml"},
      {"/home/u/", "~/lists//./x/../allow.yaml/", "/home/u/lists/allow.yaml"},
      {"/home/u/", "~", "/home/u/"},
      {"/home/u/../v/", "~/", "/home/v"},
      {std::nullopt, "~", PasswordHome()},
      {"", "~", PasswordHome()},
      {std::nullopt, "~/a/../b", text::JoinPath({PasswordHome(), "b"})},
      {"", "~/", text::JoinPath({PasswordHome()})},
      {"/home/u", "~user/x", "~user/x"},
      {"/home/u", "a/~/b", "a/~/b"},
      {"/home/u", "/x/./y/", "/x/./y/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ClearEnv();
    Set("KEL_CONFIG", (dir_ / "missing").string());
    Set("HOME", c.home);
    Set("KEL_ALLOWLIST", c.value);
    EXPECT_EQ(Load().allowlist, c.expanded);
  }
}

TEST_F(ConfigTest, FileLocation) {
  struct Case {
    std::optional<std::string> kel_config, xdg, home;
    std::string path;
  };
  // KEL_CONFIG is taken verbatim, with no tilde expansion or normalising. An empty KEL_CONFIG
  // falls through to XDG_CONFIG_HOME, and a relative XDG_CONFIG_HOME is accepted.
  const Case cases[] = {
      {"~/kel.conf", "/x", "/home/u", "~/kel.conf"},
      {"/a//b/../c", std::nullopt, std::nullopt, "/a//b/../c"},
      {"", "/x/", "/home/u", "/x/kel/config"},
      {std::nullopt, "rel/dir", "/home/u", "rel/dir/kel/config"},
      {std::nullopt, "", "/home/u/", "/home/u/.config/kel/config"},
      {std::nullopt, std::nullopt, "", text::JoinPath({PasswordHome(), ".config/kel/config"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ClearEnv();
    Set("KEL_CONFIG", c.kel_config);
    Set("XDG_CONFIG_HOME", c.xdg);
    Set("HOME", c.home);
    EXPECT_EQ(ConfigPath(), c.path);
  }
}

// cron starts kel without HOME: the password database still knows the
// home, and the working directory chooses nothing.
TEST_F(ConfigTest, WithoutHomeThePasswordDatabaseNamesIt) {
  if (PasswordHome().empty()) GTEST_SKIP() << "the password database has no home for this user";
  Write(".config/kel/config", "prefer = ask\n");
  // A relative .config/kel/config exists here, so if the home resolved to "" its "prefer = ask"
  // would be read. The checks show that it is not.
  fs::current_path(dir_);
  for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    Set("HOME", home);
    Set("KEL_CONFIG", std::nullopt);
    EXPECT_EQ(Home(), PasswordHome());
    // The real user's own file may set prefer, so prefer is checked only when that file is
    // missing.
    if (!fs::exists(PasswordHome() + "/.config/kel/config")) {
      EXPECT_EQ(Load().prefer, Spelled("system"));
    }
    Config config = Load();
    EXPECT_EQ(config.allowlist, PasswordHome() + "/ArgoCD/applications/aur-mirror/allowlist.yaml");
    EXPECT_FALSE(config.no_home);
  }
}

TEST_F(ConfigTest, MistakesAreWarnedAboutOnce) {
  struct Case {
    std::optional<std::string> env;
    std::string file;
    std::vector<std::string> warnings;  // with FILE for the file's path
  };
  // A valid file and a line without '=' give no warning. Unknown keys are reported with their line
  // number, even an empty key. A prefer value is judged only when it is the one in use, and an
  // empty last line resolves to the default, whose source is "", so nothing is reported.
  const Case cases[] = {
      {std::nullopt, "# kel\nallowlist = /l\nprefer = ask\nbuilder_image = img\n\nnothing here\n", {}},
      {std::nullopt, "prefr = ask\n", {"FILE:1: unknown setting \"prefr\""}},
      {std::nullopt, "\nPrefer = ask\n = x\n", {"FILE:2: unknown setting \"Prefer\"", "FILE:3: unknown setting \"\""}},
      {std::nullopt,
       "prefer = Flatpak\n",
       {"FILE:1: unknown prefer value \"Flatpak\" (system, flatpak or ask); using system"}},
      // Only the value in use is judged: the last line, or the variable.
      {std::nullopt, "prefer = bogus\nprefer = ask\n", {}},
      {"flatpak", "prefer = bogus\n", {}},
      {std::nullopt, "prefer = system\nprefer =\n", {}},
      {"bogus",
       "prefer = ask\n",
       {"KEL_PREFER: unknown prefer value \"bogus\" (system, flatpak or ask); using system"}},
      {" ask", "", {"KEL_PREFER: unknown prefer value \" ask\" (system, flatpak or ask); using system"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ClearEnv();
    Set("KEL_PREFER", c.env);
    const Config config = LoadFile(c.file);
    std::vector<std::string> expected;
    for (std::string w : c.warnings) {
      // "FILE" is four characters, so the replacement keeps the ":" that follows it.
      if (w.starts_with("FILE:")) w.replace(0, 4, (dir_ / "kel.conf").string());
      expected.push_back(w);
    }
    EXPECT_EQ(config.warnings, expected);
  }
}

TEST_F(ConfigTest, TheBuilderImageIsCheckedAndSaysWhereItWasSet) {
  const std::string file = (dir_ / "kel.conf").string();
  Config config = LoadFile("prefer = ask\nbuilder_image = -v=/:/host\n");
  // The value set on the file's second line is reported with ":2".
  EXPECT_EQ(config.builder_image_from, file + ":2");
  EXPECT_EQ(CheckBuilderImage(config)->message, "invalid builder image \"-v=/:/host\" (from " + file + ":2)");
  Set("KEL_BUILDER_IMAGE", "--privileged");
  config = Load();
  EXPECT_EQ(CheckBuilderImage(config)->message, "invalid builder image \"--privileged\" (from KEL_BUILDER_IMAGE)");
  Set("KEL_BUILDER_IMAGE", "registry.example.org:5000/me/aur-builder:v1");
  // A registry host with a port, a path and a tag is a valid reference.
  EXPECT_FALSE(CheckBuilderImage(Load()));
  ClearEnv();
  Set("KEL_CONFIG", (dir_ / "missing").string());
  config = Load();
  EXPECT_EQ(config.builder_image_from, "built-in default");
  // The built-in image is checked only when the build names one.
  if (!kDefaultBuilderImage.empty()) {
    EXPECT_FALSE(CheckBuilderImage(config));
  }
}

TEST_F(ConfigTest, ConfigPathWithTildeIsTakenLiterally) {
  // This creates a directory literally named "~" under dir_. Moving into dir_ makes the relative
  // "~/kel.conf" open that file and not the one under HOME.
  Write("~/kel.conf", "prefer = flatpak\n");
  Write("home/kel.conf", "prefer = ask\n");
  Set("HOME", (dir_ / "home").string());
  Set("KEL_CONFIG", "~/kel.conf");
  fs::current_path(dir_);
  EXPECT_EQ(Load().prefer, Spelled("flatpak"));
}

TEST_F(ConfigTest, XdgConfigHomeOverHome) {
  Write("xdg/kel/config", "prefer = flatpak\n");
  Write("home/.config/kel/config", "prefer = ask\n");
  Set("HOME", (dir_ / "home").string());
  EXPECT_EQ(Load().prefer, Spelled("ask"));
  // The trailing slash is collapsed by JoinPath, and the XDG file now takes over from HOME's.
  Set("XDG_CONFIG_HOME", (dir_ / "xdg").string() + "/");
  EXPECT_EQ(Load().prefer, Spelled("flatpak"));
}

}  // namespace
}  // namespace kel::config
