// kel mirror: the allowlist curated through the AUR dependency resolver.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "allowlist_entries.h"
#include "config/config.h"
#include "text/text.h"
#include "world.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

// The allowlist opens with comment lines and nesting, and its entries sit under settings.packages;
// tests compare the whole file text, so each edit must leave this header exactly as it was.
const std::string kHeader =
    "# Packages that CI builds into [aur-mirror].\n"
    "apiVersion: v1\n"
    "kind: Allowlist\n"
    "settings:\n"
    "  # one entry per package\n"
    "  packages:\n";

// The message for a capital letter in a name; the resolver failure test reuses it after its own
// prefix.
const std::string kBadLibbar = "invalid package name \"Libbar\" (allowed: lowercase letters, digits, and @._+-)";

// Each test starts with an allowlist that lists foo and libfoo and KEL_ALLOWLIST pointing at it,
// so kel edits a file inside the test's own directory.
class Mirror : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    // The returned path is kept in list_ so tests can chmod it, replace it with a link, or point
    // KEL_ALLOWLIST back at it.
    list_ = WriteFile("gitops/allowlist.yaml", kHeader + kFooEntries);
    Env("KEL_ALLOWLIST", list_);
  }

  // The resolver of the worked example: bar needs libbar and libfoo, foo
  // needs libfoo.
  Fake& ExampleAur() {
    // Each On call pairs an argument list with its reply, and {"foo", "libfoo"} is a list of its
    // own beside {"foo"}; returning the Fake lets a test chain further replies, as
    // RemoveWithNothingRemovable does.
    return Tool("aur")
        .On(Depends({"bar"}), {.out = "bar\nlibbar\nlibfoo\n"})
        .On(Depends({"foo", "libfoo"}), {.out = "foo\nlibfoo\n"})
        .On(Depends({"foo"}), {.out = "foo\nlibfoo\n"})
        .On(Depends({"libfoo"}), {.out = "libfoo\n"});
  }
  std::string List() const { return ReadFile("gitops/allowlist.yaml"); }
  // directory_iterator gives no set order, so the names are sorted before comparing; tests use
  // this to check that no temporary file is left beside the allowlist.
  std::vector<std::string> ListDir() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ + "/gitops")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string list_;
};

// Four runs: show writes nothing; add appends bar and libbar but not libfoo, which is already
// listed; a second add finds nothing new; remove drops foo but keeps libfoo for bar.
TEST_F(Mirror, WorkedExample) {
  ExampleAur();
  Outcome r = Kel({"mirror", "show", "bar"});
  EXPECT_EQ(r.out, "2 package(s) would be added:\n  bar\n  libbar\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(List(), kHeader + kFooEntries);

  r = Kel({"mirror", "add", "bar"});
  EXPECT_EQ(r.out, "added 2 package(s) to the allowlist; review with git diff and push\n  bar\n  libbar\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const std::string bar_entries = Entry("bar", "explicit") + Entry("libbar", "dependency");
  EXPECT_EQ(List(), kHeader + kFooEntries + bar_entries);

  r = Kel({"mirror", "add", "bar"});
  EXPECT_EQ(r.out, "bar and all AUR deps are already in the allowlist\n");
  EXPECT_EQ(r.status, 0);

  r = Kel({"mirror", "remove", "foo", "libfoo"});
  // bar is the one explicit entry that stays, so the resolver's answer
  // for it is what still needs libfoo.
  EXPECT_EQ(r.out,
            "keep: libfoo -- still required by bar\n"
            "removed 1 package(s) from the allowlist; review with git diff and push\n  foo\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(List(), kHeader + Entry("libfoo", "dependency") + bar_entries);

  // show, add, the second add, and the remove's check of the remaining explicit entry each resolve
  // bar, and the remove first resolves the names it was given, which makes five calls.
  EXPECT_EQ(Calls(), (Words{"aur depends -n -- bar", "aur depends -n -- bar", "aur depends -n -- bar",
                            "aur depends -n -- foo libfoo", "aur depends -n -- bar"}));
  // No temporary file is left after the two writes.
  EXPECT_EQ(ListDir(), std::vector<std::string>{"allowlist.yaml"});
}

// The file holds zlib, Odd with CRLF line endings, abc, and zlib again; the output is Odd, abc,
// zlib, zlib, so list sorts by byte ('O' before 'a'), keeps duplicates, and does not reject the
// capital letter.
TEST_F(Mirror, ListPrintsEveryApprovedNameAndIgnoresFurtherWords) {
  WriteFile("gitops/allowlist.yaml", kHeader + Entry("zlib", "dependency") +
                                         "      - name: Odd\r\n        approved: true\r\n" + Entry("abc", "explicit") +
                                         Entry("zlib", "explicit"));
  // Words after list are ignored, even a name that would fail the name check elsewhere.
  for (const Words& args : {Words{"mirror", "list"}, Words{"mirror", "list", "Bad Name", "all"}}) {
    Outcome r = Kel(args);
    EXPECT_EQ(r.out, "Odd\nabc\nzlib\nzlib\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(Calls(), Words{});
}

// Each case must exit with status 2, print nothing on stdout and start no resolver; the allowlist
// path does not exist, so any case that read it would fail with a different message.
TEST_F(Mirror, UsageErrorsAndInvalidNamesTouchNothing) {
  // The allowlist does not even exist: none of these may get as far as it.
  Env("KEL_ALLOWLIST", dir_ + "/gitops/none.yaml");
  ExampleAur();
  struct Case {
    Words args;
    std::string err;
  };
  const std::string invalid = "kel: invalid package name ";
  const std::string allowed = " (allowed: lowercase letters, digits, and @._+-)\n";
  // Names are quoted with tabs, quotes and newlines escaped, so "a\tb\"c" is shown as
  // "a\\tb\\\"c"; only the first invalid name is reported, which is why "also bad" never appears.
  const Case cases[] = {
      {{"mirror"}, "kel: mirror requires a subcommand (add|remove|show|list|review|check|missing)\n" + kMirrorUsage},
      {{"mirror", "LIST"},
       "kel: unknown mirror subcommand \"LIST\" (add|remove|show|list|review|check|missing)\n" + kMirrorUsage},
      {{"mirror", "Add", "bar"},
       "kel: unknown mirror subcommand \"Add\" (add|remove|show|list|review|check|missing)\n" + kMirrorUsage},
      {{"mirror", "a\tb\"c"},
       "kel: unknown mirror subcommand \"a\\tb\\\"c\" (add|remove|show|list|review|check|missing)\n" + kMirrorUsage},
      {{"mirror", ""},
       "kel: unknown mirror subcommand \"\" (add|remove|show|list|review|check|missing)\n" + kMirrorUsage},
      // No package name begins with a dash: such a word is a mistaken option.
      {{"mirror", "add", "bar", "--all"}, "kel: unknown option \"--all\" for mirror add (try kel --help)\n"},
      {{"mirror", "-x", "add"}, "kel: unknown option \"-x\" for mirror (try kel --help)\n"},
      {{"mirror", "add"}, "kel: mirror add requires a package name\n"},
      {{"mirror", "show"}, "kel: mirror show requires a package name\n"},
      {{"mirror", "remove"}, "kel: mirror remove requires a package name\n"},
      {{"mirror", "add", "bar", "Bad", "also bad"}, invalid + "\"Bad\"" + allowed},
      {{"mirror", "show", ""}, invalid + "\"\"" + allowed},
      {{"mirror", "remove", "foo", "x/y"}, invalid + "\"x/y\"" + allowed},
      {{"mirror", "add", "bar\n"}, invalid + "\"bar\\n\"" + allowed},
  };
  for (const Case& c : cases) {
    Outcome r = Kel(c.args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.args);
  }
  // No case ran the resolver.
  EXPECT_EQ(Calls(), Words{});
}

// The reply has a blank line and leading spaces, which are dropped; the names given, including the
// repeated foo, are passed on and echoed exactly as typed.
TEST_F(Mirror, NothingToAddRepeatsTheNamesAsTyped) {
  Tool("aur")
      .On(Depends({"foo", "foo", "libfoo"}), {.out = "libfoo\n\n  foo\n"})
      .On(Depends({"libfoo"}), {.out = "libfoo\n"});
  for (const char* sub : {"add", "show"}) {
    Outcome r = Kel({"mirror", sub, "foo", "foo", "libfoo"});
    // Names are joined with ", " and the last with " and ".
    EXPECT_EQ(r.out, "foo, foo, libfoo and all AUR deps are already in the allowlist\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // An entry noted as a dependency stays one when it is later asked for.
    r = Kel({"mirror", sub, "libfoo"});
    EXPECT_EQ(r.out, "libfoo and all AUR deps are already in the allowlist\n");
    EXPECT_EQ(r.status, 0);
  }
  // Neither subcommand changed the file, so libfoo kept its dependency note.
  EXPECT_EQ(List(), kHeader + kFooEntries);
}

// Fields are split on line breaks and tabs, trimmed of spaces and carriage returns, and empty ones
// dropped: the reply gives libbar, bar, libfoo, libbar, zlib, libbar; libfoo is already listed,
// duplicates collapse, and the rest print in sorted order.
TEST_F(Mirror, ResolverOutputIsReadFieldByField) {
  Tool("aur").On(Depends({"bar"}), {.out = "libbar\r\n\r\n  bar\t libfoo \r\n\t\nlibbar\nzlib\tlibbar"});
  Outcome r = Kel({"mirror", "show", "bar"});
  EXPECT_EQ(r.out, "3 package(s) would be added:\n  bar\n  libbar\n  zlib\n");
  EXPECT_EQ(r.status, 0);
  // The count is of entries appended, not of names given.
  r = Kel({"mirror", "add", "bar"});
  EXPECT_EQ(r.out, "added 3 package(s) to the allowlist; review with git diff and push\n  bar\n  libbar\n  zlib\n");
  EXPECT_EQ(r.status, 0);
  // Only bar, the name asked for, is noted explicit; the others are dependencies.
  EXPECT_EQ(List(), kHeader + kFooEntries + Entry("bar", "explicit") + Entry("libbar", "dependency") +
                        Entry("zlib", "dependency"));
}

// Every case makes add, show and remove fail with status 1, print nothing on stdout and leave the
// file unchanged.
TEST_F(Mirror, ResolverFailureChangesNothing) {
  struct Case {
    Reply reply;
    std::string why;
  };
  // A nonzero status fails even when the output holds valid names; a space inside a field is kept,
  // so "bar libbar" is one invalid name rather than two.
  const Case cases[] = {
      // The resolver's own last words follow its status.
      {{.out = "bar\nlibbar\n", .err = "aur: error\n", .status = 3}, "exit status 3: aur: error"},
      {{.out = "bar\n", .status = 3}, "exit status 3"},
      {{.out = "bar\nLibbar\n"}, "resolver returned " + kBadLibbar},
      {{.out = "bar libbar\n"},
       "resolver returned invalid package name \"bar libbar\" (allowed: lowercase letters, digits, and @._+-)"},
  };
  for (const Case& c : cases) {
    Renew();
    Tool("aur").On(Depends({"bar"}), c.reply).On(Depends({"foo"}), c.reply);
    // Only a name in the allowlist gets as far as the resolver for remove.
    for (const Words& args : {Words{"add", "bar"}, Words{"show", "bar"}, Words{"remove", "foo"}}) {
      const std::string& sub = args[0];
      Outcome r = Kel({"mirror", args[0], args[1]});
      EXPECT_EQ(r.out, "") << sub;
      EXPECT_EQ(r.err, "kel: aur closure resolution failed: " + c.why + "\n") << sub;
      EXPECT_EQ(r.status, 1) << sub;
    }
    EXPECT_EQ(List(), kHeader + kFooEntries);
  }
}

// aur is not faked here, so both lookups go through docker run with the configured image; foo's
// closure is foo and libfoo, and bar's closure (bar, libbar) needs neither, so remove drops both.
TEST_F(Mirror, DockerRunsTheResolverWhenAurIsAbsent) {
  const std::string image = "registry.example/aur-builder@sha256:" + std::string(64, '0');
  Env("KEL_BUILDER_IMAGE", image);
  Tool("docker")
      .On({"run", "--rm", image, "aur", "depends", "-n", "--", "bar"}, {.out = "bar\nlibbar\n"})
      .On({"run", "--rm", image, "aur", "depends", "-n", "--", "foo"}, {.out = "foo\nlibfoo\n"});
  Outcome r = Kel({"mirror", "add", "bar"});
  EXPECT_EQ(r.out, "added 2 package(s) to the allowlist; review with git diff and push\n  bar\n  libbar\n");
  EXPECT_EQ(r.status, 0);
  r = Kel({"mirror", "remove", "foo"});
  EXPECT_EQ(r.out, "removed 2 package(s) from the allowlist; review with git diff and push\n  foo\n  libfoo\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(List(), kHeader + Entry("bar", "explicit") + Entry("libbar", "dependency"));
  const std::string docker = "docker run --rm " + image + " aur depends -n -- ";
  // add resolves bar, remove resolves foo, then bar as the explicit entry that stays.
  EXPECT_EQ(Calls(), (Words{docker + "bar", docker + "foo", docker + "bar"}));
}

// The default image is the packager's choice at build time
// (-DKEL_BUILDER_IMAGE); scripts/build gives the sanitizer build one and the
// release build none, so that each of the next two tests runs in one of them.
TEST_F(Mirror, DockerUsesTheBuildsDefaultImage) {
  const std::string image(config::kDefaultBuilderImage);
  // A build with no default image skips this test; the next test covers that build.
  if (image.empty()) GTEST_SKIP() << "this build names no default builder image (-DKEL_BUILDER_IMAGE)";
  Tool("docker").On({"run", "--rm", image, "aur", "depends", "-n", "--", "bar"}, {.out = "bar\n"});
  EXPECT_EQ(Kel({"mirror", "show", "bar"}).status, 0);
  EXPECT_EQ(Calls(), Words{"docker run --rm " + image + " aur depends -n -- bar"});
}

// With no aur, no image in the environment and none in the build, every subcommand prints advice
// that names the user's config path and exits with status 1; this holds even for remove bar,
// though bar is not in the allowlist.
TEST_F(Mirror, NeitherAurNorAnImageSaysWhatToDoAndStartsNothing) {
  if (!config::kDefaultBuilderImage.empty()) GTEST_SKIP() << "this build names a default builder image";
  Tool("docker").On({"run", "--rm", "img", "aur", "depends", "-n", "--", "bar"}, {.out = "bar\n"});
  const std::string advice =
      "kel: aur is not on PATH and no builder image is configured: install aurutils, "
      "or set KEL_BUILDER_IMAGE or builder_image in " +
      home_ + "/.config/kel/config\n";
  for (const char* sub : {"add", "show", "remove"}) {
    Outcome r = Kel({"mirror", sub, "bar"});
    EXPECT_EQ(r.out, "") << sub;
    EXPECT_EQ(r.err, advice) << sub;
    EXPECT_EQ(r.status, 1) << sub;
  }
  // The file's key names the image as well as the variable does.
  WriteFile("home/.config/kel/config", "builder_image = img\n");
  EXPECT_EQ(Kel({"mirror", "show", "bar"}).status, 0);
  EXPECT_EQ(Calls(), Words{"docker run --rm img aur depends -n -- bar"});
  // show never writes, so the allowlist is unchanged.
  EXPECT_EQ(List(), kHeader + kFooEntries);
}

// rel/aur is an executable link to the fake, but it is reached only through the relative PATH
// entry "rel", which kel does not search, so the lookup falls back to docker with the image.
TEST_F(Mirror, AurFoundOnlyThroughARelativePathEntryIsNotRun) {
  fs::create_directories(dir_ + "/rel");
  fs::create_symlink(FAKE_TOOL, dir_ + "/rel/aur");
  Env("PATH", "rel:" + bin_);
  Env("KEL_BUILDER_IMAGE", "img");
  Tool("docker").On({"run", "--rm", "img", "aur", "depends", "-n", "--", "foo"}, {.out = "foo\n"});
  Outcome r = Kel({"mirror", "show", "foo"});
  EXPECT_EQ(r.out, "foo and all AUR deps are already in the allowlist\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Calls(), Words{"docker run --rm img aur depends -n -- foo"});
}

// Neither aur nor docker is faked, so starting docker fails; the exec error appears after the
// usual resolution prefix, and the file is untouched.
TEST_F(Mirror, NeitherAurNorDocker) {
  Env("KEL_BUILDER_IMAGE", "img");
  for (const Words& args : {Words{"add", "bar"}, Words{"show", "bar"}, Words{"remove", "foo"}}) {
    Outcome r = Kel({"mirror", args[0], args[1]});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kel: aur closure resolution failed: exec: \"docker\": executable file not found in $PATH\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(List(), kHeader + kFooEntries);
}

TEST_F(Mirror, MissingAllowlist) {
  struct Case {
    Words args;
    std::string prefix;
    Words calls;
  };
  // Every case expects no resolver call, which shows the allowlist is opened first for add, show
  // and remove as well as for list.
  const Case cases[] = {
      {{"mirror", "list"}, "kel: ", {}},
      // The allowlist is read before the resolver starts.
      {{"mirror", "add", "bar"}, "kel: ", {}},
      {{"mirror", "show", "bar"}, "kel: ", {}},
      {{"mirror", "remove", "foo"}, "kel: ", {}},
  };
  for (const Case& c : cases) {
    Renew();
    const std::string missing = dir_ + "/gitops/none.yaml";
    Env("KEL_ALLOWLIST", missing);
    ExampleAur();
    Outcome r = Kel(c.args);
    EXPECT_EQ(r.out, "") << c.args[1];
    // A first run: where kel looked, and how to point it elsewhere.
    EXPECT_EQ(r.err, c.prefix + "open " + missing + ": no such file or directory\n" + "kel: set allowlist in " + home_ +
                         "/.config/kel/config or KEL_ALLOWLIST to use another file\n")
        << c.args[1];
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(Calls(), c.calls) << c.args[1];
    // A failed open must not create the file.
    EXPECT_FALSE(fs::exists(missing));
  }
}

// YAML sets no limit on a line, and neither does kel.
TEST_F(Mirror, ALongLineIsRead) {
  // A comment line of about 70 kB comes before the entries; list must still find them, and remove
  // must keep the comment in place.
  const std::string comment = "  # " + std::string(70000, 'x') + "\n";
  WriteFile("gitops/allowlist.yaml", kHeader + comment + kFooEntries);
  ExampleAur();
  EXPECT_EQ(Kel({"mirror", "list"}).out, "foo\nlibfoo\n");
  Outcome r = Kel({"mirror", "remove", "foo"});
  EXPECT_EQ(r.out, "removed 2 package(s) from the allowlist; review with git diff and push\n  foo\n  libfoo\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(List(), kHeader + comment);
}

TEST_F(Mirror, RemoveWithNothingRemovable) {
  // Chaining onto ExampleAur adds a reply for zed to the worked example's replies.
  ExampleAur().On(Depends({"zed"}), {.out = "zed\n"});
  // A name that no entry holds is most likely a typo: it must not pass for
  // a removal that found nothing to do.
  Outcome r = Kel({"mirror", "remove", "zed"});
  // "nothing removable" is printed even though the run fails with status 1 because zed is not
  // listed.
  EXPECT_EQ(r.out, "nothing removable\n");
  EXPECT_EQ(r.err, "kel: zed is not in the allowlist\n");
  EXPECT_EQ(r.status, 1);
  // libfoo is only a dependency, but foo is explicit and still needs it.
  r = Kel({"mirror", "remove", "libfoo"});
  EXPECT_EQ(r.out, "keep: libfoo -- still required by foo\nnothing removable\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(List(), kHeader + kFooEntries);
  // zed is never resolved; libfoo is resolved, then foo, the explicit entry that remains.
  EXPECT_EQ(Calls(), (Words{"aur depends -n -- libfoo", "aur depends -n -- foo"}));
}

// The config file's allowlist line, with ~ expanded to home, wins over the default path;
// KEL_CONFIG pointing at a file the test never writes leaves only the default under home;
// KEL_ALLOWLIST wins over both.
TEST_F(Mirror, AllowlistFromTheConfigurationFile) {
  Env("KEL_ALLOWLIST", std::nullopt);
  WriteFile("home/.config/kel/config", "# kel\nallowlist = ~/lists/allow.yaml\n");
  WriteFile("home/lists/allow.yaml", Entry("fromfile", "explicit"));
  WriteFile("home/ArgoCD/applications/aur-mirror/allowlist.yaml", Entry("fromdefault", "explicit"));
  EXPECT_EQ(Kel({"mirror", "list"}).out, "fromfile\n");
  Env("KEL_CONFIG", dir_ + "/other.conf");
  EXPECT_EQ(Kel({"mirror", "list"}).out, "fromdefault\n");
  Env("KEL_ALLOWLIST", list_);
  EXPECT_EQ(Kel({"mirror", "list"}).out, "foo\nlibfoo\n");
}

TEST_F(Mirror, WritesKeepPermissionBitsAndReplaceALink) {
  ExampleAur();
  // 0640 is not what a plain create would give, so the check after the write shows the old bits
  // were copied to the new file.
  ASSERT_EQ(::chmod(list_.c_str(), 0640), 0);
  ASSERT_EQ(Kel({"mirror", "add", "bar"}).status, 0);
  struct stat st;
  // lstat checks list_ itself, so this confirms it is still a regular file with the old bits.
  ASSERT_EQ(::lstat(list_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Through a link: the link stays, and the file it points to is edited in
  // its own directory, with its own bits.
  const std::string target = WriteFile("elsewhere/real.yaml", kHeader + kFooEntries);
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  fs::remove(list_);
  // The allowlist path becomes a link to a 0600 file in another directory.
  fs::create_symlink(target, list_);
  Outcome r = Kel({"mirror", "add", "bar"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::is_symlink(list_));
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile("elsewhere/real.yaml"),
            kHeader + kFooEntries + Entry("bar", "explicit") + Entry("libbar", "dependency"));
  // Neither directory may keep a temporary file.
  EXPECT_EQ(ListDir(), std::vector<std::string>{"allowlist.yaml"});
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir_ + "/elsewhere")) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"real.yaml"});
}

TEST_F(Mirror, UnwritableDirectoryLeavesTheFileAsItWas) {
  // Root runs kel as the user nobody.
  if (::geteuid() == 0) {
    // RunAs returns a reason when it cannot switch users, and the test is skipped with that
    // reason.
    if (std::string why = RunAs(65534); !why.empty()) GTEST_SKIP() << why;
  }
  // The unprivileged kel must reach the world and the fakes must log in it.
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(home_, fs::perms::all);
  // A read-only gitops directory stops kel from creating its temporary file there, while the
  // allowlist itself stays readable.
  ASSERT_EQ(::chmod((dir_ + "/gitops").c_str(), 0555), 0);
  ExampleAur();
  // The message shows the temporary name pattern, not the allowlist, because the write goes
  // through a file made beside it.
  const std::string why = "kel: open " + dir_ + "/gitops/.allowlist-*.tmp: permission denied\n";
  Outcome r = Kel({"mirror", "add", "bar"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, why);
  EXPECT_EQ(r.status, 1);
  r = Kel({"mirror", "remove", "foo"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, why);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(List(), kHeader + kFooEntries);
  EXPECT_EQ(ListDir(), std::vector<std::string>{"allowlist.yaml"});
  // One resolution each for add bar and remove foo; foo is the only explicit entry, so remove
  // needs no second call.
  EXPECT_EQ(Calls().size(), 2u) << "the resolver ran as the unprivileged user";
  ::chmod((dir_ + "/gitops").c_str(), 0755);
}

// Runs a shell command line and returns its output; a failure fails the test.
std::string Sh(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen " << command;
    return output;
  }
  char buffer[4096];
  // Reads until EOF so the command can finish before pclose collects its status.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  if (::pclose(pipe) != 0) ADD_FAILURE() << command << ": " << output;
  return output;
}

// The added and removed lines of the working tree against the last commit.
std::string ChangedLines(const std::string& repo) {
  std::string changed;
  for (const std::string& line : text::Split(Sh("git -C " + repo + " diff --no-color -U0"), '\n')) {
    if ((line.starts_with("+") && !line.starts_with("+++")) || (line.starts_with("-") && !line.starts_with("---"))) {
      changed += line + "\n";
    }
  }
  return changed;
}

TEST_F(Mirror, GitDiffShowsOnlyTheEntryLines) {
  // Skipped where git is not installed at that path.
  if (::access("/usr/bin/git", X_OK) != 0) GTEST_SKIP() << "git is not installed";
  const std::string repo = dir_ + "/gitops";
  // The -c identity lets commits work without any user or global git configuration.
  const std::string git = "git -C " + repo + " -c user.name=kel -c user.email=kel@example.org ";
  Sh(git + "init -q");
  Sh(git + "add allowlist.yaml");
  Sh(git + "commit -q -m allowlist");
  ExampleAur();

  ASSERT_EQ(Kel({"mirror", "add", "bar"}).status, 0);
  // add must show only the six appended lines of bar and libbar, so the header and existing
  // entries are written back unchanged.
  EXPECT_EQ(ChangedLines(repo),
            "+      - name: bar\n+        approved: true\n+        note: explicit\n"
            "+      - name: libbar\n+        approved: true\n+        note: dependency\n");
  Sh(git + "commit -q -am add");

  ASSERT_EQ(Kel({"mirror", "remove", "foo", "libfoo"}).status, 0);
  // libfoo is kept for bar, so only foo's three lines go.
  EXPECT_EQ(ChangedLines(repo), "-      - name: foo\n-        approved: true\n-        note: explicit\n");
  // Only the allowlist is modified, and no untracked temporary file shows up.
  EXPECT_EQ(Sh(git + "status --porcelain"), " M allowlist.yaml\n");
}

}  // namespace
}  // namespace kel::testing
