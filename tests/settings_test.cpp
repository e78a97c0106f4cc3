// Settings that are mistaken or hostile: a builder image that docker would
// take for an option, mistakes in the file or KEL_PREFER, and no HOME.
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "allowlist_entries.h"
#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

class Settings : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Tool("docker").Otherwise({.out = "foo\n"});
    list_ = WriteFile("gitops/allowlist.yaml", "packages:\n" + Entry("foo", "explicit"));
    Env("KEL_ALLOWLIST", list_);
    config_ = dir_ + "/kel.conf";
    Env("KEL_CONFIG", config_);
  }

  // Runs kel as this user, with the world and the allowlist open to it;
  // returns why that cannot be done here, or "".
  std::string RunAsWithAllowlist(uid_t uid) {
    if (std::string why = RunAs(uid); !why.empty()) return why;
    fs::permissions(dir_ + "/gitops", fs::perms::all);
    fs::permissions(list_, fs::perms::all);
    return "";
  }

  std::string list_;
  std::string config_;
};

TEST_F(Settings, ABuilderImageThatIsNoImageReferenceStartsNothing) {
  struct Case {
    std::optional<std::string> env;
    std::string file;
    std::string err;
  };
  const Case cases[] = {
      {"--privileged", "", "kel: invalid builder image \"--privileged\" (from KEL_BUILDER_IMAGE)\n"},
      {"aur -v /:/host", "", "kel: invalid builder image \"aur -v /:/host\" (from KEL_BUILDER_IMAGE)\n"},
      {std::nullopt, "# mine\nbuilder_image = -v=/:/host\n",
       "kel: invalid builder image \"-v=/:/host\" (from FILE:2)\n"},
      {std::nullopt, "builder_image = img\x1b[2J\n", "kel: invalid builder image \"img\\x1b[2J\" (from FILE:1)\n"},
  };
  for (const Case& c : cases) {
    for (const Words& args :
         {Words{"mirror", "show", "bar"}, Words{"mirror", "add", "bar"}, Words{"mirror", "remove", "foo"}}) {
      Renew();
      Env("KEL_BUILDER_IMAGE", c.env);
      WriteFile("kel.conf", c.file);
      std::string err = c.err;
      if (err.find("FILE:") != std::string::npos) err.replace(err.find("FILE:"), 4, config_);
      Outcome r = Kel(args);
      EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(Calls(), Words{});
      EXPECT_EQ(ReadFile("gitops/allowlist.yaml"), "packages:\n" + Entry("foo", "explicit"));
    }
  }
  // A reference in its full shape reaches docker as it stands.
  const std::string image = "registry.example.org:5000/me/aur-builder:v1@sha256:" + std::string(64, 'c');
  Env("KEL_BUILDER_IMAGE", image);
  EXPECT_EQ(Kel({"mirror", "show", "foo"}).status, 0);
  EXPECT_EQ(Calls(), (Words{"docker run --rm " + image + " aur depends -n -- foo"}));
}

TEST_F(Settings, MistakesAreWarnedAboutAndKelGoesOn) {
  WriteFile("kel.conf", "# kel\nprefr = ask\nprefer = Flatpak\n");
  Outcome r = Kel({"mirror", "list"});
  EXPECT_EQ(r.err, "kel: WARNING: " + config_ + ":2: unknown setting \"prefr\"\n" + "kel: WARNING: " + config_ +
                       ":3: unknown prefer value \"Flatpak\" (system, flatpak or ask); " + "using system\n");
  EXPECT_EQ(r.out, "foo\n");
  EXPECT_EQ(r.status, 0);

  Env("KEL_PREFER", "bogus");
  r = Kel({"mirror", "list"});
  EXPECT_EQ(r.err,
            "kel: WARNING: " + config_ + ":2: unknown setting \"prefr\"\n" +
                "kel: WARNING: KEL_PREFER: unknown prefer value \"bogus\" (system, flatpak or ask); using system\n");

  // Commands that read no settings say nothing of them.
  Tool("pacman");
  Tool("flatpak");
  r = Kel({"search", "x"});
  EXPECT_EQ(r.err, "kel: no results\n");
}

// The file is optional, and so is what a line too long for 64 KiB hides:
// the lines before it count, the rest of the file does not, and kel says
// nothing of the line.
TEST_F(Settings, ALineTooLongEndsTheFileQuietly) {
  const std::string other = WriteFile("other.yaml", "packages:\n" + Entry("bar", "explicit"));
  struct Case {
    std::size_t comment;  // bytes of the comment line, its line feed included
    std::string err, out;
  };
  const std::string before = "kel: WARNING: " + config_ + ":1: unknown setting \"prefr\"\n";
  const std::string after = "kel: WARNING: " + config_ + ":4: unknown setting \"colour\"\n";
  const Case cases[] = {{64 * 1024, before + after, "foo\n"}, {64 * 1024 + 1, before, "bar\n"}};
  Env("KEL_ALLOWLIST", std::nullopt);
  for (const Case& c : cases) {
    WriteFile("kel.conf", "prefr = ask\nallowlist = " + other + "\n#" + std::string(c.comment - 2, 'x') +
                              "\ncolour = yes\nallowlist = " + list_ + "\n");
    Outcome r = Kel({"mirror", "list"});
    EXPECT_EQ(r.err, c.err) << c.comment;
    EXPECT_EQ(r.out, c.out) << c.comment;
    EXPECT_EQ(r.status, 0);
  }
}

// install warns before it asks anyone, and a mistaken prefer is the system
// side, as before.
TEST_F(Settings, InstallWarnsThenTakesTheSystemSide) {
  if (std::string why = PacmanConf(""); !why.empty() && fs::exists("/etc/pacman.conf")) GTEST_SKIP() << why;
  Tool("pacman").On({"-Si", "--", "paint"}, {});
  Tool("flatpak").On({"search", "--", "paint"}, {.out = "Paint\tDraw\torg.kel.Paint\t1.0\tstable\tflathub\n"});
  Tool("sudo");
  Env("KEL_PREFER", "Flatpak");
  Outcome r = Kel({"install", "paint"});
  EXPECT_EQ(r.err,
            "kel: WARNING: KEL_PREFER: unknown prefer value \"Flatpak\" (system, flatpak or ask); using system\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(),
            (Words{"pacman -Si -- paint", "flatpak search -- paint", "sudo pacman -S -- paint", "pacman -S -- paint"}));
}

// cron runs kel without HOME: the password database names the home, and
// only where it knows none does kel refuse to edit.
TEST_F(Settings, WithoutHomeThePasswordDatabaseDecides) {
  const passwd* nobody = ::getpwuid(65534);
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody here";
  if (std::string why = RunAsWithAllowlist(65534); !why.empty())
    GTEST_SKIP() << "cannot run as the user nobody: " << why;
  const std::string nobody_home = nobody->pw_dir;
  Env("HOME", std::nullopt);
  Env("KEL_ALLOWLIST", std::nullopt);
  Env("KEL_CONFIG", std::nullopt);
  Env("KEL_BUILDER_IMAGE", "aur-builder");
  Outcome r = Kel({"mirror", "list"});
  EXPECT_EQ(r.err, "kel: open " + nobody_home + "/ArgoCD/applications/aur-mirror/allowlist.yaml: " +
                       (fs::exists(nobody_home) ? "permission denied\n"
                                                : "no such file or directory\nkel: set allowlist in " + nobody_home +
                                                      "/.config/kel/config or KEL_ALLOWLIST to use another file\n"));
  EXPECT_EQ(r.status, 1);

  uid_t unknown = 4242;
  while (::getpwuid(unknown) != nullptr) ++unknown;
  ASSERT_EQ(RunAsWithAllowlist(unknown), "");
  WriteFile("ArgoCD/applications/aur-mirror/allowlist.yaml", "packages:\n" + Entry("here", "explicit"));
  fs::permissions(dir_ + "/ArgoCD/applications/aur-mirror/allowlist.yaml", fs::perms::all);
  // Reading goes on as it always did, from the working directory.
  r = Kel({"mirror", "list"});
  EXPECT_EQ(r.out, "here\n");
  EXPECT_EQ(r.status, 0);
  const std::string refused = "kel: no home directory: set HOME, or KEL_ALLOWLIST and KEL_CONFIG\n";
  for (const Words& args : {Words{"mirror", "add", "bar"}, Words{"mirror", "remove", "here"}}) {
    r = Kel(args);
    EXPECT_EQ(r.err, refused) << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 1);
  }
  // A relative allowlist named through a home that is not there is refused too.
  Env("KEL_CONFIG", config_);
  Env("KEL_ALLOWLIST", "~/gitops/allowlist.yaml");
  EXPECT_EQ(Kel({"mirror", "add", "bar"}).err, refused);
  EXPECT_EQ(Calls(), Words{});
  // Both named: the edit goes where they say.
  Env("KEL_ALLOWLIST", list_);
  Tool("docker").On({"run", "--rm", "aur-builder", "aur", "depends", "-n", "--", "bar"}, {.out = "bar\n"});
  r = Kel({"mirror", "add", "bar"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), Words{"docker run --rm aur-builder aur depends -n -- bar"});
}

}  // namespace
}  // namespace kel::testing
