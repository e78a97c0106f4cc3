// kel mirror on allowlists as GitOps checkouts hold them: entries that YAML
// reads, however they are written; the ConfigMap that embeds the allowlist;
// names that YAML would read as another type; the resolver's answer checked;
// a file that another program replaces meanwhile; and the files, limits and
// outputs that must neither hang nor kill kel. Every file kel writes is read
// back by libyaml and compared with what it should hold, as data.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "allowlist_entries.h"
#include "text/text.h"
#include "world.h"
#include "yaml_data.h"

namespace kel::testing {
namespace {

namespace fs = std::filesystem;

// The summaries of an edit of one entry, which name it.
std::string Added1(const std::string& name) {
  // Each summary is the count line followed by every name on its own line, indented two spaces;
  // these helpers build the one-name form that edits of a single entry print.
  return "added 1 package(s) to the allowlist; review with git diff and push\n  " + name + "\n";
}
std::string Removed1(const std::string& name) {
  return "removed 1 package(s) from the allowlist; review with git diff and push\n  " + name + "\n";
}

// A ConfigMap whose allowlist.yaml key is a literal block holding a comment line and two entries,
// followed by a second key, builder.conf. The tests expect kel to edit only inside the block and
// to leave builder.conf after it, byte for byte.
const std::string kConfigMap =
    "apiVersion: v1\n"
    "kind: ConfigMap\n"
    "metadata:\n"
    "  name: aur-mirror-allowlist\n"
    "data:\n"
    "  allowlist.yaml: |\n"
    "    # Packages that CI builds into [aur-mirror].\n"
    "    packages:\n" +
    Entry("foo", "explicit") + Entry("libfoo", "dependency") + "  builder.conf: |\n    jobs=2\n";

// Points KEL_ALLOWLIST at gitops/allowlist.yaml, so every kel run in these tests reads and writes
// the same file that the helpers below write, read and list.
class AllowlistYaml : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    // path_ is the absolute form of the relative path the helpers use; error messages that name
    // the file are compared against it.
    path_ = dir_ + "/gitops/allowlist.yaml";
    Env("KEL_ALLOWLIST", path_);
  }

  void Allowlist(const std::string& bytes) { WriteFile("gitops/allowlist.yaml", bytes); }
  std::string Allowlist() const { return ReadFile("gitops/allowlist.yaml"); }
  // Sorted names in gitops; a listing of just allowlist.yaml shows that no temporary or renamed
  // file was left beside it.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ + "/gitops")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The first document of the allowlist now, as data.
  YamlNode Data() const {
    // A parse problem, or any count of documents other than one, is recorded as a failure; an
    // empty node is returned when nothing parsed, so callers still get a value.
    const YamlDocs docs = LoadYaml(Allowlist());
    // gtest evaluates the streamed message only when the expectation fails, so *docs.problem is
    // read only when a problem is set.
    EXPECT_FALSE(docs.problem) << *docs.problem << " in\n" << Allowlist();
    EXPECT_EQ(docs.docs.size(), 1u) << Allowlist();
    return docs.docs.empty() ? YamlNode{} : docs.docs[0];
  }

  // The list at path in node, which a test expects there.
  static YamlNode& List(YamlNode& node, const Words& path) {
    // Returns a reference so callers edit the expected tree in place. When the path is missing,
    // the failure is recorded and a function-static empty node is returned, which keeps the
    // reference valid; edits to that node carry over to later calls.
    YamlNode* found = YamlAt(node, path);
    EXPECT_NE(found, nullptr) << ShowYaml(node);
    static YamlNode none;
    return found ? *found : none;
  }

  // Expects kel to refuse with exactly this message and to leave the file.
  void Refused(const Words& args, const std::string& err) {
    // The bytes before and after, the empty stdout, status 1 and the lone file together show that
    // a refusal changed nothing on disk. args[1], the subcommand, labels each failure, so args
    // needs at least two words.
    const std::string before = Allowlist();
    Outcome r = Kel(args);
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, err) << args[1];
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_TRUE(Allowlist() == before) << "the file changed";
    EXPECT_EQ(Listing(), std::vector<std::string>{"allowlist.yaml"});
  }

  std::string path_;
};

// foo is explicit however YAML lets its note say so, and still needs libfoo.
TEST_F(AllowlistYaml, AnExplicitNoteIsReadAsYamlReadsIt) {
  // Four spellings of the same note: a trailing comment, double quotes, a patches key before it,
  // and single quotes with trailing spaces. bar resolves to bar and libfoo, and foo to foo and
  // libfoo, so removing bar must take only bar because foo still needs libfoo. If kel misread
  // foo's note, libfoo would go too.
  const std::string notes[] = {
      "    note: explicit  # reviewed 2026-12\n",
      "    note: \"explicit\"\n",
      "    patches:\n      - fix-build.patch\n    note: explicit\n",
      "    note: 'explicit'   \n",
  };
  for (const std::string& note : notes) {
    SCOPED_TRACE(note);
    Renew();
    Tool("aur").On(Depends({"bar"}), {.out = "bar\nlibfoo\n"}).On(Depends({"foo"}), {.out = "foo\nlibfoo\n"});
    Allowlist("packages:\n  - name: foo\n    approved: true\n" + note + Entry("libfoo", "dependency", "  ") +
              Entry("bar", "explicit", "  "));
    // The expected data is the file as parsed, with its last item, bar, dropped; comparing
    // ShowYaml of both trees checks content, not layout.
    YamlNode want = Data();
    List(want, {"packages"}).items.pop_back();
    Outcome r = Kel({"mirror", "remove", "bar"});
    EXPECT_EQ(r.out, Removed1("bar"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ShowYaml(Data()), ShowYaml(want));
  }
}

// A comment at column zero between an entry's keys belongs to that entry. Removing foo takes foo's
// comment with it, bar keeps its own, and new is appended after bar's lines.
TEST_F(AllowlistYaml, ACommentAtColumnZeroStaysInsideItsEntry) {
  Tool("aur").On(Depends({"foo"}), {.out = "foo\n"}).On(Depends({"new"}), {.out = "new\n"});
  const std::string file =
      "packages:\n"
      "  - name: foo\n"
      "    approved: true\n"
      "# TODO: drop once upstream fixes the build\n"
      "    note: explicit\n"
      "  - name: bar\n"
      "    approved: true\n"
      "# TODO: drop once upstream fixes the build\n"
      "    note: explicit\n";
  Allowlist(file);
  YamlNode want = Data();
  // The first check compares data only; the byte comparison at the end of the test covers layout.
  List(want, {"packages"}).items.push_back(YamlEntry("new", "explicit"));
  Outcome r = Kel({"mirror", "add", "new"});
  EXPECT_EQ(r.out, Added1("new"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ShowYaml(Data()), ShowYaml(want));

  // Item 0 is foo; after the earlier add, the expected list is bar, new.
  List(want, {"packages"}).items.erase(List(want, {"packages"}).items.begin());
  r = Kel({"mirror", "remove", "foo"});
  EXPECT_EQ(r.out, Removed1("foo"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ShowYaml(Data()), ShowYaml(want));
  // The whole file from bar's entry on, under the packages key again, then new's entry: foo's
  // lines and its comment are gone, and nothing else was rewritten.
  EXPECT_EQ(Allowlist(),
            file.substr(file.find("  - name: bar")).insert(0, "packages:\n") + Entry("new", "explicit", "  "));
}

TEST_F(AllowlistYaml, AnEntryIsFoundHoweverItsNameIsWritten) {
  // Five ways to write foo's entry: a trailing comment on the name, a quoted name, the name key
  // last, extra spaces after the dash, and a flow mapping. In each case list must find foo, add
  // must report it present, and remove must delete the whole entry, leaving exactly zlib's.
  const std::string entries[] = {
      "  - name: foo  # the browser\n    approved: true\n    note: explicit\n",
      "  - name: \"foo\"\n    approved: true\n    note: explicit\n",
      "  - approved: true\n    note: explicit\n    name: foo\n",
      "  -  name: foo\n     approved: true\n     note: explicit\n",
      "  - {name: foo, approved: true, note: explicit}\n",
  };
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry);
    Renew();
    Tool("aur").On(Depends({"foo"}), {.out = "foo\n"});
    Allowlist("packages:\n" + entry + Entry("zlib", "dependency", "  "));
    EXPECT_EQ(Kel({"mirror", "list"}).out, "foo\nzlib\n");
    Outcome r = Kel({"mirror", "add", "foo"});
    EXPECT_EQ(r.out, "foo and all AUR deps are already in the allowlist\n");
    EXPECT_EQ(r.status, 0);
    r = Kel({"mirror", "remove", "foo"});
    EXPECT_EQ(r.out, Removed1("foo"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Allowlist(), "packages:\n" + Entry("zlib", "dependency", "  "));
  }
}

// The name key inside foo's patches list must not be read as another package: list shows only foo,
// and new joins the packages list, not the nested one.
TEST_F(AllowlistYaml, ANestedListOfNamedItemsBelongsToItsEntry) {
  Tool("aur").On(Depends({"new"}), {.out = "new\n"});
  Allowlist(
      "packages:\n  - name: foo\n    approved: true\n    note: explicit\n    patches:\n"
      "      - name: fix-build.patch\n        sha256: 0123abcd\n");
  YamlNode want = Data();
  List(want, {"packages"}).items.push_back(YamlEntry("new", "explicit"));
  EXPECT_EQ(Kel({"mirror", "list"}).out, "foo\n");
  Outcome r = Kel({"mirror", "add", "new"});
  EXPECT_EQ(r.out, Added1("new"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ShowYaml(Data()), ShowYaml(want));
}

TEST_F(AllowlistYaml, NamesThatYamlWouldReadAsAnotherTypeAreQuoted) {
  // Each name is a plain scalar that YAML reads as another type: null, a boolean (true, yes, on,
  // off, no), an integer (123, hex 0x1f, 1_000) or a float (1.5, .nan, .inf). Written unquoted,
  // they would load as those values, not as package names.
  const Words names = {"null", "true", "yes", "on", "off", "no", "123", "0x1f", "1_000", "1.5", ".nan", ".inf"};
  std::string out;
  for (const std::string& name : names) out += name + "\n";
  Words args = {"mirror", "add"};
  args.insert(args.end(), names.begin(), names.end());
  Tool("aur").On(Depends(names), {.out = out});
  Allowlist("packages:\n" + Entry("foo", "explicit"));
  YamlNode want = Data();
  Words sorted = names;
  std::sort(sorted.begin(), sorted.end());
  // The expected entries are appended in byte-sorted order, not in the order the names were given,
  // and foo stays first in the file.
  for (const std::string& name : sorted) List(want, {"packages"}).items.push_back(YamlEntry(name, "explicit", true));
  Outcome r = Kel(args);
  // The count is the twelve names, and the summary lists them in the same sorted order.
  EXPECT_EQ(r.out, "added 12 package(s) to the allowlist; review with git diff and push\n  " +
                       text::JoinWords(sorted, "\n  ") + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ShowYaml(Data()), ShowYaml(want));
  // Beyond the data comparison, the raw text must hold null in double quotes.
  EXPECT_NE(Allowlist().find("      - name: \"null\"\n        approved: true\n        note: explicit\n"),
            std::string::npos);
  // list sorts by bytes: .inf, .nan, 0x1f, 1.5, 123 and 1_000 come before letters, so foo lands at
  // index 6, ahead of no, null, off, on, true and yes.
  sorted.insert(sorted.begin() + 6, "foo");
  EXPECT_EQ(Kel({"mirror", "list"}).out, text::JoinWords(sorted, "\n") + "\n");
}

// The allowlist as a Kubernetes ConfigMap holds it: a literal block whose
// lines are kel's own layout, four spaces further in.
TEST_F(AllowlistYaml, TheConfigMapLayout) {
  // The resolver's answers for each set of names the subcommands below ask about: bar brings
  // libbar, and foo brings libfoo.
  Tool("aur")
      .On(Depends({"bar"}), {.out = "bar\nlibbar\n"})
      .On(Depends({"foo"}), {.out = "foo\nlibfoo\n"})
      .On(Depends({"bar", "foo"}), {.out = "bar\nfoo\n"});
  Allowlist(kConfigMap);
  // Everything but the block stays as data; the block is the allowlist.
  const auto outside = [&] {
    YamlNode doc = Data();
    YamlNode* block = YamlAt(doc, {"data", "allowlist.yaml"});
    EXPECT_NE(block, nullptr);
    const YamlDocs inner = LoadYaml(block ? block->scalar : "");
    if (block) block->scalar.clear();
    return std::make_pair(ShowYaml(doc), inner.docs.empty() ? YamlNode{} : inner.docs[0]);
  };
  const auto [before, inner] = outside();

  // list reads only the entries inside the block; the comment line above them names no package.
  EXPECT_EQ(Kel({"mirror", "list"}).out, "foo\nlibfoo\n");
  Outcome r = Kel({"mirror", "show", "bar"});
  EXPECT_EQ(r.out, "2 package(s) would be added:\n  bar\n  libbar\n");
  EXPECT_EQ(r.status, 0);

  r = Kel({"mirror", "add", "bar"});
  EXPECT_EQ(r.out, "added 2 package(s) to the allowlist; review with git diff and push\n  bar\n  libbar\n");
  EXPECT_EQ(r.status, 0);
  YamlNode want = inner;
  List(want, {"packages"}).items.push_back(YamlEntry("bar", "explicit"));
  List(want, {"packages"}).items.push_back(YamlEntry("libbar", "dependency"));
  auto [now, now_inner] = outside();
  EXPECT_EQ(now, before);
  EXPECT_EQ(ShowYaml(now_inner), ShowYaml(want));
  // The new entries go at the end of the block, before builder.conf, which follows unchanged.
  EXPECT_EQ(Allowlist(), kConfigMap.substr(0, kConfigMap.find("  builder.conf")) + Entry("bar", "explicit") +
                             Entry("libbar", "dependency") + "  builder.conf: |\n    jobs=2\n");

  r = Kel({"mirror", "remove", "foo"});
  EXPECT_EQ(r.out, "removed 2 package(s) from the allowlist; review with git diff and push\n  foo\n  libfoo\n");
  EXPECT_EQ(r.status, 0);
  auto& items = List(want, {"packages"}).items;
  // foo and libfoo are the first two items, so bar and libbar remain.
  items.erase(items.begin(), items.begin() + 2);
  std::tie(now, now_inner) = outside();
  EXPECT_EQ(now, before);
  EXPECT_EQ(ShowYaml(now_inner), ShowYaml(want));
  EXPECT_EQ(Listing(), std::vector<std::string>{"allowlist.yaml"});
}

TEST_F(AllowlistYaml, ANameTheResolverLeavesOutFailsAddAndShow) {
  // aurutils drops a name the AUR does not know, as long as it finds another.
  Tool("aur").On(Depends({"foo", "typo"}), {.out = "foo\nlibfoo\n"});
  Allowlist("packages:\n" + kFooEntries);
  // A name missing from the resolver's output fails the whole command for both add and show, even
  // though foo's answer is complete.
  for (const char* sub : {"add", "show"}) {
    Refused({"mirror", sub, "foo", "typo"},
            "kel: aur closure resolution failed: typo: not returned by the resolver (not in the AUR?)\n");
  }
}

TEST_F(AllowlistYaml, RemoveTakesANameTheResolverNoLongerReturns) {
  // Unlike add and show, remove goes on past such a name. gone's entry is removed with a warning
  // on stderr, but libgone stays, since gone's dependencies could not be looked up.
  Tool("aur").On(Depends({"gone", "foo"}), {.out = "foo\nlibfoo\n"});
  Allowlist("packages:\n" + kFooEntries + Entry("gone", "explicit") + Entry("libgone", "dependency"));
  Outcome r = Kel({"mirror", "remove", "gone", "foo"});
  // In the order of the file.
  EXPECT_EQ(r.out, "removed 3 package(s) from the allowlist; review with git diff and push\n  foo\n  libfoo\n  gone\n");
  EXPECT_EQ(r.err,
            "kel: gone: not returned by the resolver (not in the AUR?); removing its entry, "
            "but its dependencies could not be looked up\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Allowlist(), "packages:\n" + Entry("libgone", "dependency"));
}

TEST_F(AllowlistYaml, TheResolversLastWordsFollowItsFailure) {
  Allowlist("packages:\n" + kFooEntries);
  // The expected message keeps the exit status and the resolver's final stderr line; the ==>
  // progress line before it is left out.
  Tool("aur").On(Depends({"nosuchpkg"}),
                 {.err = "==> resolving\npackage not found in the AUR: nosuchpkg\n", .status = 1});
  Refused({"mirror", "add", "nosuchpkg"},
          "kel: aur closure resolution failed: exit status 1: package not found in the AUR: nosuchpkg\n");
  Renew();
  Allowlist("packages:\n" + kFooEntries);
  // With KEL_BUILDER_IMAGE set, the resolver runs through docker run --rm with that image.
  // docker's own failure, status 125, is reported in the same form.
  Env("KEL_BUILDER_IMAGE", "img");
  Tool("docker").On({"run", "--rm", "img", "aur", "depends", "-n", "--", "foo"},
                    {.err = "docker: Error response from daemon: No such image: img.\n", .status = 125});
  Refused({"mirror", "remove", "foo"},
          "kel: aur closure resolution failed: exit status 125: docker: Error response from daemon: No such image: "
          "img.\n");
}

TEST_F(AllowlistYaml, AFileThatIsNotYamlIsRefusedByEverySubcommand) {
  Tool("aur").On(Depends({"foo"}), {.out = "foo\n"});
  Allowlist("packages:\n  - name: foo\n   approved: true\n");
  const std::string why = "kel: " + path_ + ":3:4: not valid YAML: did not find expected '-' indicator\n";
  Refused({"mirror", "list"}, why);
  Refused({"mirror", "show", "foo"}, why);
  Refused({"mirror", "add", "foo"}, why);
  Refused({"mirror", "remove", "foo"}, why);
  // The file is read before the resolver starts: its faults are its own.
  EXPECT_EQ(Calls(), Words{});
}

// A git pull, a checkout or an editor's atomic save while the resolver runs.
TEST_F(AllowlistYaml, AFileReplacedWhileKelWaitsIsNotOverwritten) {
  const std::string theirs = "packages:\n" + Entry("theirs", "explicit");
  WriteFile("theirs.yaml", theirs);
  // The fake resolver skips its arguments up to --. When the first name is bar, it replaces the
  // allowlist by copying a file next to it and renaming it over, as an atomic save does. It then
  // prints each name, so every name resolves to itself.
  Script("aur",
         "while [ \"$1\" != -- ]; do shift; done; shift\n"
         "[ \"$1\" = bar ] && /bin/cp \"$FAKE_TOOLS_DIR/theirs.yaml\" \"$FAKE_TOOLS_DIR/gitops/.new\" &&"
         " /bin/mv \"$FAKE_TOOLS_DIR/gitops/.new\" \"$FAKE_TOOLS_DIR/gitops/allowlist.yaml\"\n"
         "for name; do echo \"$name\"; done\n");
  // remove reads the file between its two resolver runs; the second one
  // replaces it.
  Allowlist("packages:\n" + kFooEntries + Entry("bar", "explicit"));
  Outcome r = Kel({"mirror", "remove", "foo"});
  // kel notices the replacement before writing and refuses with status 1. The other program's
  // content stays whole, and the rename consumed the .new file.
  EXPECT_EQ(r.err, "kel: " + path_ + ": changed while kel was editing it; nothing changed\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Allowlist(), theirs);
  EXPECT_EQ(Listing(), std::vector<std::string>{"allowlist.yaml"});
}

TEST_F(AllowlistYaml, APathThatIsNoRegularFileFailsAtOnce) {
  Tool("aur").On(Depends({"foo"}), {.out = "foo\n"});
  fs::create_directories(dir_ + "/gitops");
  // A FIFO at the allowlist's path; opening it for reading blocks until a writer appears.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0644), 0);
  // A kel that opened the FIFO to read it would wait for a writer for ever.
  wrapper_ = {"/usr/bin/timeout", "20"};
  for (const Words& args : {Words{"mirror", "list"}, Words{"mirror", "add", "foo"}, Words{"mirror", "remove", "foo"}}) {
    Outcome r = Kel(args);
    EXPECT_EQ(r.err, "kel: " + path_ + ": not a regular file\n") << args[1];
    EXPECT_EQ(r.status, 1) << args[1];
  }
}

TEST_F(AllowlistYaml, AFileSizeLimitFailsTheWriteAndLeavesNoTemporaryFile) {
  std::string out;
  Words names;
  for (int i = 0; i < 300; ++i) {
    names.push_back("package-" + std::to_string(i));
    out += names.back() + "\n";
  }
  Tool("aur").On(Depends(names), {.out = out});
  Allowlist("packages:\n" + kFooEntries);
  Words args = {"mirror", "add"};
  args.insert(args.end(), names.begin(), names.end());
  // ulimit -f caps the size of any file the process writes, and the 300 new entries make the
  // rewritten allowlist larger than that cap. Going past it raises SIGXFSZ, whose default action
  // ends the process. The expected message and status 1 therefore require kel to see the write
  // fail with EFBIG instead.
  wrapper_ = {"/bin/sh", "-c", "ulimit -f 8 && exec \"$@\"", "sh"};
  const std::string before = Allowlist();
  Outcome r = Kel(args);
  EXPECT_EQ(r.out, "");
  // The temporary file is named in gitops with an .allowlist- prefix and a .tmp suffix; the
  // listing below shows it was removed.
  EXPECT_TRUE(r.err.starts_with("kel: write " + dir_ + "/gitops/.allowlist-")) << r.err;
  EXPECT_TRUE(r.err.ends_with(".tmp: file too large\n")) << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Allowlist() == before);
  EXPECT_EQ(Listing(), std::vector<std::string>{"allowlist.yaml"});
}

// 20 MB of resolver output in 400 MB of address space: a result, or a clean
// error, never an abort.
TEST_F(AllowlistYaml, TwentyMegabytesOfResolverOutputFitInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
#endif
  // 20u << 20 is 20,971,520 bytes. distinct holds foo, then pkg0, pkg1 and so on, each one new;
  // repeated holds one line naming libfoo and foo, repeated up to the same size.
  std::string distinct = "foo\n", repeated = "foo\n";
  for (int i = 0; distinct.size() < (20u << 20); ++i) distinct += "pkg" + std::to_string(i) + "\n";
  while (repeated.size() < (20u << 20)) repeated += "libfoo\tfoo\n";
  Tool("aur").On(Depends({"foo"}), {.out = distinct}).On(Depends({"libfoo"}), {.out = repeated});
  Allowlist("packages:\n" + kFooEntries);
  // The address-space limit passes to kel through exec, so no run may need more than that.
  wrapper_ = {"/bin/sh", "-c", "ulimit -v 400000 && exec \"$@\"", "sh"};
  Outcome r = Kel({"mirror", "show", "foo"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The output starts with the count, so the header sits at an index equal to the count's number
  // of digits. An index under 8 allows up to seven digits and fails on npos. pkg0 comes first
  // because foo is already listed.
  EXPECT_LT(r.out.find(" package(s) would be added:\n  pkg0\n"), 8u) << r.out.substr(0, 80);
  r = Kel({"mirror", "add", "libfoo"});
  // Every line of the repeated output names only libfoo and foo, and both are already in the file.
  EXPECT_EQ(r.out, "libfoo and all AUR deps are already in the allowlist\n");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Kel({"mirror", "remove", "foo"});
  EXPECT_EQ(r.status, 0) << r.err;
  // foo's closure names foo and the pkg names, and only foo among them is in the file, so one
  // entry is removed and libfoo stays.
  EXPECT_EQ(r.out, Removed1("foo"));
}

}  // namespace
}  // namespace kel::testing
