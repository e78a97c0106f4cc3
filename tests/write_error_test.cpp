// Results that cannot be written: a full disk or a closed output fails the
// command with "kel: write error: REASON"; a reader that went away ends kel
// quietly with its own status.
#include "allowlist_entries.h"
#include "world.h"

namespace kel::testing {
namespace {

class WriteError : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    Tool("pacman").On({"-Ss", "--", "zlite"}, {.out = "core/zlite 1.0-1\n    a library\n"});
    Tool("flatpak");
    Tool("aur")
        .On(Depends({"bar"}), {.out = "bar\nlibbar\n"})
        .On(Depends({"foo"}), {.out = "foo\nlibfoo\n"})
        .On(Depends({"libfoo"}), {.out = "libfoo\n"});
    Env("KEL_ALLOWLIST", WriteFile("gitops/allowlist.yaml", "packages:\n" + kFooEntries));
  }
};

// Every command that prints results, each with the status it has when its
// results are written.
const std::vector<Words> kPrinting = {
    {"search", "zlite"},
    {"mirror", "list"},
    {"mirror", "show", "bar"},
    {"mirror", "show", "foo"},
    {"mirror", "remove", "libfoo"},
    {"mirror", "check", "--offline"},
    {"mirror", "add", "bar"},
};

TEST_F(WriteError, AFullDiskOrAClosedOutputFailsEveryCommandThatPrints) {
  struct Output {
    bool closed;
    std::string err;
  };
  for (const Output& output : {Output{false, "kel: write error: no space left on device\n"},
                               Output{true, "kel: write error: bad file descriptor\n"}}) {
    for (const Words& args : kPrinting) {
      Renew();
      stdout_to_ = output.closed ? "" : "/dev/full";
      close_stdout_ = output.closed;
      Outcome r = Kel(args);
      EXPECT_EQ(r.err, output.err) << ::testing::PrintToString(args);
      EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    }
  }
  // What the command did stays done: the entries were added, only the
  // summary is lost.
  EXPECT_NE(ReadFile("gitops/allowlist.yaml").find("- name: libbar\n"), std::string::npos);
}

TEST_F(WriteError, AReaderThatWentAwayEndsKelQuietly) {
  // kel search zlite | head -1, with the reader gone before kel writes: the
  // pipe's reader closes it and says so, and only then does pacman answer.
  Script("pacman",
         "while [ ! -e \"$FAKE_TOOLS_DIR/reader.gone\" ]; do /bin/sleep 0.01; done\n"
         "printf 'core/zlite 1.0-1\\n    a library\\n'\n");
  wrapper_ = {"/bin/sh", "-c",
              "{ \"$@\"; echo $? > \"$0/kel.status\"; } | /bin/sh -c 'exec 0<&-; : > \"$0/reader.gone\"' \"$0\"", dir_};
  Outcome r = Kel({"search", "zlite"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile("kel.status"), "0\n");
}

}  // namespace
}  // namespace kel::testing
