/*
 * Tests the allowlist operations on real files in a temporary directory: listing names, appending,
 * removing and pinning entries, and each refusal. Each helper builds a fresh Allowlist, so every
 * call loads the file anew. The tests compare whole file contents byte for byte and then list the
 * directory, which shows that no temporary file was left beside the allowlist. Later tests change
 * the file between a load and an edit, and cover permission bits, a symbolic link, a path without
 * a directory, a failed rename and a file-size limit.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "error/error.h"
#include "mirror/atomic_write.h"
#include "mirror/mirror.h"

#include "allowlist_entries.h"
#include "temp_dir.h"
#include "yaml_data.h"

namespace kel::mirror {
namespace {

namespace fs = std::filesystem;

// A comment line, a key and an empty packages list, so that kFooEntries appended to it become that
// list's items.
const std::string kHeader =
    "# Packages built for [aur-mirror].\n"
    "apiVersion: v1\n"
    "packages:\n";

// A document that holds the allowlist as a literal block under data, followed by another key at
// the outer indentation. Entries are read from inside the block, and edits must stay inside it, at
// its indentation, and before other.conf.
const std::string kConfigMap =
    "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: aur-mirror\ndata:\n  allowlist.yaml: |\n"
    "    packages:\n"
    "      - name: foo\n        approved: true\n        note: explicit\n"
    "      - name: libfoo\n        approved: true\n        note: dependency\n"
    "  other.conf: x\n";

using testing::Entry;
using testing::kFooEntries;

class AllowlistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Create("allowlist"));
    dir_ = tmp_.Path();
    path_ = dir_ + "/allowlist.yaml";
  }

  // Binary mode with trunc writes the bytes as given, carriage returns included. An empty path
  // means path_.
  void Write(const std::string& bytes, const std::string& path = "") {
    std::ofstream out(path.empty() ? path_ : path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string Read(const std::string& path = "") const {
    std::ifstream in(path.empty() ? path_ : path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The sorted names in dir_. Tests compare them after an edit to show that no temporary or extra
  // file remains.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // lstat reports a link itself rather than its target. Only the permission and special bits are
  // kept.
  mode_t Mode(const std::string& path) const {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // Each helper builds its own Allowlist, so nothing loaded by an earlier call is reused.
  error::Outcome<Words> Approved(const std::string& path = "") {
    Allowlist allowlist(path.empty() ? path_ : path);
    return ApprovedNames(allowlist);
  }
  error::Outcome<Words> ExplicitNames() {
    Allowlist allowlist(path_);
    return mirror::ExplicitNames(allowlist);
  }
  error::Err Add(const Words& names, const NameSet& explicit_names, const std::string& path = "") {
    Allowlist allowlist(path.empty() ? path_ : path);
    return AppendEntries(allowlist, names, explicit_names);
  }
  error::Err Remove(const Words& names, const std::string& path = "") {
    Allowlist allowlist(path.empty() ? path_ : path);
    return RemoveEntries(allowlist, names);
  }

  testing::ScopedTempDir tmp_;
  std::string dir_;
  std::string path_;
};

// bar is in explicit_names and libbar is not, so they get the notes explicit and dependency.
// Removing foo takes its lines whole, leaving libfoo followed by the added pair.
TEST_F(AllowlistTest, WorkedExampleKeepsEveryOtherByte) {
  Write(kHeader + kFooEntries);
  EXPECT_EQ(Approved().value, (Words{"foo", "libfoo"}));
  EXPECT_EQ(ExplicitNames().value, (Words{"foo"}));

  ASSERT_EQ(Add({"bar", "libbar"}, {"bar"}), std::nullopt);
  const std::string added = Entry("bar", "explicit") + Entry("libbar", "dependency");
  EXPECT_EQ(Read(), kHeader + kFooEntries + added);
  EXPECT_EQ(Approved().value, (Words{"bar", "foo", "libbar", "libfoo"}));
  EXPECT_EQ(ExplicitNames().value, (Words{"bar", "foo"}));

  ASSERT_EQ(Remove({"foo"}), std::nullopt);
  EXPECT_EQ(Read(), kHeader + Entry("libfoo", "dependency") + added);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"allowlist.yaml"}));
}

// Each case is read as YAML reads it. A trailing comment or quotes do not change a note, but
// "Explicit" and "explicit extra" are not explicit. A list under an entry and a name inside a
// block of text are not entries, and neither is an item with only a name. Only true and True
// approve. Aliases expand to what they name, every document counts, and an empty name and
// duplicates stay.
TEST_F(AllowlistTest, EntriesAreWhatYamlReads) {
  struct Case {
    std::string name;
    std::string file;
    Words approved;
    Words explicit_names;
  };
  const Case cases[] = {
      {"empty file", "", {}, {}},
      {"comments alone", "# nothing yet\n\n", {}, {}},
      {"notes as YAML reads them",
       "- name: a\n  approved: true\n  note: explicit  # reviewed 2026-12\n- name: b\n  approved: true\n"
       "  note: \"explicit\"\n- name: c\n  approved: true\n  deps:\n    - x\n  note: explicit\n- name: d\n"
       "  approved: true\n  note: Explicit\n- name: e\n  approved: true\n  note: explicit extra\n",
       {"a", "b", "c", "d", "e"},
       {"a", "b", "c"}},
      {"names as YAML reads them",
       "- name: foo  # the browser\n  approved: true\n- name: \"bar\"\n  approved: true\n- approved: true\n"
       "  name: baz\n-  name: qux\n   approved: true\n- {name: flow, approved: true, note: explicit}\n"
       "- name: 'it''s'\n  approved: true\n- name: \"esc\\u0061ped\"\n  approved: true\n",
       {"bar", "baz", "escaped", "flow", "foo", "it's", "qux"},
       {"flow"}},
      {"a list inside an entry is the entry's",
       "packages:\n  - name: foo\n    approved: true\n    patches:\n      - name: fix-build.patch\n"
       "        approved: true\n    note: explicit\n",
       {"foo"},
       {"foo"}},
      {"a mapping without a name holds entries",
       "groups:\n  - title: browsers\n    packages:\n      - name: firefox\n        approved: true\n"
       "      - name: chromium\n        approved: true\n        note: explicit\n",
       {"chromium", "firefox"},
       {"chromium"}},
      {"a name in a block of text or outside a list is none",
       "metadata:\n  name: aur-mirror\nscript: |\n  - name: not-an-entry\n    approved: true\nlist:\n  - name: real\n"
       "    approved: true\n  - name: [not, scalar]\n    approved: true\n",
       {"real"},
       {}},
      {"items with a name alone are no entries",
       "packages:\n  - name: foo\n    approved: true\n    note: explicit\n  - name: half\n    note: explicit\n"
       "maintainers:\n  - name: Jane\ncontainers:\n  - name: builder\n    image: x\n",
       {"foo"},
       {"foo"}},
      {"approved as YAML reads it",
       "- {name: t, approved: true}\n- {name: t2, approved: True}\n- {name: f, approved: false, note: explicit}\n"
       "- {name: q, approved: \"true\"}\n- {name: y, approved: yes}\n- {name: e, approved: }\n"
       "- {name: l, approved: [true]}\n",
       {"t", "t2"},
       {}},
      {"aliases read as what they name",
       "- name: &n foo\n  approved: &t true\n  note: &x explicit\n- name: bar\n  approved: *t\n  note: *x\n"
       "- name: *n\n  approved: true\n",
       {"bar", "foo", "foo"},
       {"bar", "foo"}},
      {"every document",
       "- name: a\n  approved: true\n---\npackages:\n  - name: b\n    approved: true\n    note: explicit\n",
       {"a", "b"},
       {"b"}},
      {"an empty name, duplicates, CRLF, byte order",
       "\xEF\xBB\xBF- name: b\r\n  approved: true\r\n- name:\r\n  approved: true\r\n- name: B\r\n"
       "  approved: true\r\n- name: b\r\n  approved: true\r\n  note: explicit\r\n",
       {"", "B", "b", "b"},
       {"b"}},
      {"the embedded ConfigMap layout", kConfigMap, {"foo", "libfoo"}, {"foo"}},
  };
  // The same file is loaded twice through two fresh Allowlist objects, once for each list of
  // names.
  for (const Case& c : cases) {
    Write(c.file);
    error::Outcome<Words> names = Approved();
    error::Outcome<Words> explicit_names = ExplicitNames();
    EXPECT_EQ(names.err, std::nullopt) << c.name << ": " << names.err->message;
    EXPECT_EQ(names.value, c.approved) << c.name;
    EXPECT_EQ(explicit_names.value, c.explicit_names) << c.name;
  }
}

TEST_F(AllowlistTest, AFileThatIsNotUsableIsRefusedByEveryOperation) {
  struct Case {
    std::string file;
    std::string why;
  };
  const Case cases[] = {
      {"a: b: c\n", ":1:5: not valid YAML: mapping values are not allowed in this context"},
      {"list:\n\t- name: z\n", ":2:1: not valid YAML: found character that cannot start any token"},
      {"- name: a\n  deps: *x\n", ":2:9: not valid YAML: found undefined alias \"x\""},
      {"- &a x\n- &a y\n", ":2:3: not valid YAML: found duplicate anchor \"a\""},
      {"a: |\n  - name: x\n    approved: true\nb: |\n  - name: y\n    approved: true\n",
       ": entries stand in several literal blocks (on lines 1, 4), and kel edits one allowlist"},
      {"data:\n  allowlist.yaml: |\n    packages:\n      - name: a\n        approved: [true\n",
       ":6:1: not valid YAML: did not find expected ',' or ']'"},
      {"a: 1\n<<<<<<< HEAD\n- name: a\n", ":2: merge conflict marker"},
  };
  // want is path_ followed by the case's reason, because NotYaml and the usability message begin
  // with the path.
  for (const Case& c : cases) {
    Write(c.file);
    const std::string want = path_ + c.why;
    EXPECT_EQ(Approved().err->message, want);
    EXPECT_EQ(ExplicitNames().err->message, want);
    EXPECT_EQ(Add({"a"}, {})->message, want);
    EXPECT_EQ(Remove({"a"})->message, want);
    EXPECT_EQ(Read(), c.file);
  }
}

// Missing is true after a failed open with ENOENT. The edits fail with the same message and do not
// create the file.
TEST_F(AllowlistTest, MissingFileIsAnErrorForEveryOperation) {
  const std::string want = "open " + path_ + ": no such file or directory";
  Allowlist allowlist(path_);
  EXPECT_EQ(ApprovedNames(allowlist).err->message, want);
  EXPECT_TRUE(allowlist.Missing());
  EXPECT_EQ(Add({"a"}, {})->message, want);
  EXPECT_EQ(Remove({"a"})->message, want);
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

// A FIFO, a directory and a device each open without blocking and fail the regular-file check.
TEST_F(AllowlistTest, OnlyARegularFileIsRead) {
  const std::string fifo = dir_ + "/fifo.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Each would block for ever if it opened the FIFO to read it.
  for (const std::string& path : {fifo, dir_, std::string("/dev/null")}) {
    const std::string want = path + ": not a regular file";
    EXPECT_EQ(Approved(path).err->message, want);
    EXPECT_EQ(Add({"a"}, {}, path)->message, want);
    EXPECT_EQ(Remove({"a"}, path)->message, want);
  }
}

// The allowlist is read whole, not through the line reader, so a 200000-byte line, beyond its 64
// KiB limit, is read and kept.
TEST_F(AllowlistTest, ALongLineIsNoProblem) {
  const std::string file =
      "# " + std::string(200000, 'x') + "\n- {name: a, approved: true}\n- {name: b, approved: true}\n";
  Write(file);
  EXPECT_EQ(Approved().value, (Words{"a", "b"}));
  ASSERT_EQ(Remove({"a"}), std::nullopt);
  EXPECT_EQ(Read(), "# " + std::string(200000, 'x') + "\n- {name: b, approved: true}\n");
}

// A new entry goes after the last line of the last entry, at that entry's indentation. Without an
// entry, it goes under an empty packages key, one step in. The cases cover a null, ~ or [] value
// that is replaced in place with its comment kept, a document start or end that follows, and a
// last line with no line feed, which first gets one. A comment or blank line counts as part of the
// entry only when more of the entry follows it. Names that YAML would read as another type are
// written quoted.
TEST_F(AllowlistTest, AppendGoesAfterTheLastEntryAtItsIndentation) {
  const std::string entry_a = Entry("a", "dependency");
  const std::string compact_a = Entry("a", "dependency", "");
  const std::string nested_a = Entry("a", "dependency", "    ");
  struct Case {
    std::string name;
    std::string before;
    std::string after;
    Words names = {"a"};
  };
  const Case cases[] = {
      {"empty file: the list under packages", "", "---\npackages:\n" + Entry("a", "dependency", "  ")},
      {"no entry yet: under packages, one step in", "packages:\n", "packages:\n" + Entry("a", "dependency", "  ")},
      // A last line without a line feed must not swallow the new name line.
      {"unfinished last line", "packages:", "packages:\n" + Entry("a", "dependency", "  ")},
      {"another key follows the empty list", "packages:\nother: 1\n",
       "packages:\n" + Entry("a", "dependency", "  ") + "other: 1\n"},
      {"a null or an empty flow list takes the first entry in place",
       "spec:\n    packages: ~  # none yet\n    other: []\n",
       "spec:\n    packages:  # none yet\n" + Entry("a", "dependency", "        ") + "    other: []\n"},
      {"null and []", "packages: null\n---\nb: 1\n", "packages:\n" + Entry("a", "dependency", "  ") + "---\nb: 1\n"},
      {"an empty flow list before a document end", "packages: []\n...\n",
       "packages:\n" + Entry("a", "dependency", "  ") + "...\n"},
      {"a final document start", "kind: Allowlist\npackages:\n---\n",
       "kind: Allowlist\npackages:\n" + Entry("a", "dependency", "  ") + "---\n"},
      {"a byte-order mark", "\xEF\xBB\xBFpackages:\n  - name: z\n    approved: true\n",
       "\xEF\xBB\xBFpackages:\n  - name: z\n    approved: true\n" + Entry("a", "dependency", "  ")},
      {"the list's own gap from dash to keys", "packages:\n  -   name: z\n      approved: true\n",
       "packages:\n  -   name: z\n      approved: true\n  -   name: a\n      approved: true\n"
       "      note: dependency\n"},
      {"after a keep-chomped note", "packages:\n  - name: z\n    approved: true\n    note: |+\n      kept\n\n",
       "packages:\n  - name: z\n    approved: true\n    note: |+\n      kept\n\n" + Entry("a", "dependency", "  ")},
      {"entries go to their list, not to a later one of named items",
       "packages:\n  - name: z\n    approved: true\n---\nspec:\n  containers:\n    - name: web\n      image: x\n",
       "packages:\n  - name: z\n    approved: true\n" + Entry("a", "dependency", "  ") +
           "---\nspec:\n  containers:\n    - name: web\n      image: x\n"},
      {"compact dashes", "k:\r\n- name: z\r\n  approved: true\r\n",
       "k:\r\n- name: z\r\n  approved: true\r\n" + compact_a},
      {"last entry on an unfinished line", "list:\n  - name: z\n    approved: true",
       "list:\n  - name: z\n    approved: true\n" + Entry("a", "dependency", "  ")},
      {"another key follows", "list:\n    - name: z\n      approved: true\nnext: 1\n",
       "list:\n    - name: z\n      approved: true\n" + nested_a + "next: 1\n"},
      {"a blank line and a comment follow", "list:\n- name: z\n  approved: true\n\n# the end\n",
       "list:\n- name: z\n  approved: true\n" + compact_a + "\n# the end\n"},
      {"blank lines and comments inside the entry count", "list:\n- name: z\n\n  # why\n  approved: true\nnext: 1\n",
       "list:\n- name: z\n\n  # why\n  approved: true\n" + compact_a + "next: 1\n"},
      {"a comment at column 0 inside the entry",
       "packages:\n  - name: z\n    approved: true\n# TODO: drop once upstream fixes the build\n    note: explicit\n",
       "packages:\n  - name: z\n    approved: true\n# TODO: drop once upstream fixes the build\n    note: explicit\n" +
           Entry("a", "dependency", "  ")},
      {"a nested list of named items in the last entry",
       "packages:\n  - name: z\n    approved: true\n    patches:\n      - name: fix-build.patch\n        sha256: abc\n",
       "packages:\n  - name: z\n    approved: true\n    patches:\n      - name: fix-build.patch\n        sha256: "
       "abc\n" +
           Entry("a", "dependency", "  ")},
      {"the last entry decides, not the last dash",
       "list:\n    - name: y\n      approved: true\n      tags:\n        - t\n      # y's\nc: 1\n",
       "list:\n    - name: y\n      approved: true\n      tags:\n        - t\n" + nested_a + "      # y's\nc: 1\n"},
      {"after a flow mapping item", "list:\n  - {name: z, approved: true, note: explicit}\n",
       "list:\n  - {name: z, approved: true, note: explicit}\n" + Entry("a", "dependency", "  ")},
      {"a name in a block of text is text", "list:\n  - name: z\n    approved: true\n    note: |\n      - name: old\n",
       "list:\n  - name: z\n    approved: true\n    note: |\n      - name: old\n" + Entry("a", "dependency", "  ")},
      {"names YAML would read as another type are quoted",
       "list:\n- name: z\n  approved: true\n",
       "list:\n- name: z\n  approved: true\n" + Entry("\"null\"", "dependency", "") +
           Entry("\"123\"", "dependency", "") + Entry("plain-1.0", "dependency", ""),
       {"null", "123", "plain-1.0"}},
      {"the ConfigMap layout", kConfigMap,
       kConfigMap.substr(0, kConfigMap.find("  other.conf")) + Entry("a", "dependency") + "  other.conf: x\n"},
      {"an embedded document without entries", "data:\n  allowlist.yaml: |\n    packages:\n  other: x\n",
       "data:\n  allowlist.yaml: |\n    packages:\n" + Entry("a", "dependency", "      ") + "  other: x\n"},
      {"an embedded document with CRLF line ends and a deeper blank last line",
       "data:\r\n  allowlist.yaml: |\r\n    packages:\r\n      - name: z\r\n        approved: true\r\n         \r\n",
       "data:\r\n  allowlist.yaml: |\r\n    packages:\r\n      - name: z\r\n        approved: true\r\n" +
           Entry("a", "dependency") + "         \r\n"},
  };
  // explicit_names holds only b, so every added name gets the note dependency. After each edit the
  // file must still load without an error.
  for (const Case& c : cases) {
    Write(c.before);
    ASSERT_EQ(Add(c.names, {"b"}), std::nullopt) << c.name;
    EXPECT_EQ(Read(), c.after) << c.name;
    EXPECT_EQ(Approved().err, std::nullopt) << c.name;
  }
}

// An entry goes with all its lines, including blank lines and comments inside it and one blank
// line after it; a comment after it stays. A name listed twice goes from both places. Unapproved
// entries go too, and a name with no entry leaves the file as it was, without an error.
TEST_F(AllowlistTest, RemoveTakesEachEntryWhole) {
  struct Case {
    std::string name;
    std::string before;
    Words names;
    std::string after;
  };
  const Case cases[] = {
      {"last entry, line feed kept", "k: v\nl:\n- name: a\n  approved: true\n  note: explicit\n", {"a"}, "k: v\nl:\n"},
      {"no line feed at the end", "- name: b\n- name: a\n  approved: true\n  note: explicit", {"a"}, "- name: b\n"},
      {"carriage returns of kept lines stay",
       "k:\r\n  - name: a\r\n    approved: true\r\n    note: explicit\r\n  - name: b\r\n    approved: true\r\n",
       {"a"},
       "k:\r\n  - name: b\r\n    approved: true\r\n"},
      {"listed twice, removed twice",
       "- name: a\n  approved: true\n  note: x\n- name: b\n- name: a\n  approved: true\n",
       {"a"},
       "- name: b\n"},
      {"no entry: same content", "k:\n- name: b\n", {"a"}, "k:\n- name: b\n"},
      {"several names",
       "- {name: a, approved: true}\n- {name: b, approved: true}\n- {name: c, approved: true}\n",
       {"c", "a"},
       "- {name: b, approved: true}\n"},
      {"a short entry keeps the next one",
       "- name: a\n  approved: true\n- name: b\n  approved: true\n  note: explicit\n",
       {"a"},
       "- name: b\n  approved: true\n  note: explicit\n"},
      {"every line of the entry goes", "- name: a\n  approved: true\n  note: explicit\n  pinned: again\n", {"a"}, ""},
      {"a comment at column 0 inside the entry goes with it",
       "list:\n  - name: a\n    approved: true\n# TODO: drop once upstream fixes the build\n    note: explicit\n"
       "  - name: b\n",
       {"a"},
       "list:\n  - name: b\n"},
      {"blank lines inside the entry go, and the one after it",
       "- name: a\n\n  approved: true\n\n- name: b\n",
       {"a"},
       "- name: b\n"},
      {"the last entry takes the blank line before it and its own comment",
       "list:\n  - name: b\n    approved: true\n\n  - name: a\n    approved: true\n    # reviewed\n",
       {"a"},
       "list:\n  - name: b\n    approved: true\n"},
      {"an entry that is not approved goes too",
       "- name: b\n  approved: false\n- name: c\n  approved: true\n",
       {"b"},
       "- name: c\n  approved: true\n"},
      {"a comment after the entry stays",
       "- name: a\n  approved: true\n# about b\n- name: b\n",
       {"a"},
       "# about b\n- name: b\n"},
      {"a name that is not the first key",
       "- approved: true\n  name: a\n  note: explicit\n- name: b\n",
       {"a"},
       "- name: b\n"},
      {"a flow mapping item and a quoted name",
       "- {name: a, approved: true, note: explicit}\n- name: \"b\"  # why\n  approved: true\n- name: c\n",
       {"a", "b"},
       "- name: c\n"},
      {"the ConfigMap layout",
       kConfigMap,
       {"foo"},
       "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: aur-mirror\ndata:\n  allowlist.yaml: |\n"
       "    packages:\n      - name: libfoo\n        approved: true\n        note: dependency\n  other.conf: x\n"},
  };
  // Remove must succeed in every case, including the one where no entry matches.
  for (const Case& c : cases) {
    Write(c.before);
    ASSERT_EQ(Remove(c.names), std::nullopt) << c.name;
    EXPECT_EQ(Read(), c.after) << c.name;
  }
}

// The file is read and the plan is checked first, so each refusal leaves the file and the
// directory as they were. A flow-style list, two candidate lists, an anchor that another entry
// uses, an approved value that comes through an alias, and a key spelled twice are each refused
// with their own reason.
TEST_F(AllowlistTest, AnEditThatWouldNotReadAsIntendedIsRefused) {
  struct Case {
    std::string name;
    std::string file;
    Words add;  // or, when empty, remove:
    Words remove;
    std::string why;
  };
  const Case cases[] = {
      {"a flow list of entries, adding",
       "packages: [{name: z, approved: true}]\ntags: [x]\n",
       {"a"},
       {},
       "the list on line 1 is in flow style ([...]), which kel does not edit"},
      {"a flow list of entries, removing",
       "packages:\n  [{name: z, approved: true}, {name: y, approved: true}]\n",
       {},
       {"z"},
       "the list on line 2 is in flow style ([...]), which kel does not edit"},
      {"no entry, and no list under packages",
       "script: |\n  echo hi\nmaintainers:\n  - name: Jane\n",
       {"a"},
       {},
       "it has no entry yet, and no empty list under a key named packages (empty, ~, null or []) to add the first "
       "one to"},
      {"entries in two lists",
       "packages:\n  - {name: x, approved: true}\n---\nmore:\n  - {name: y, approved: true}\n",
       {"a"},
       {},
       "entries stand in more than one list: PATH:2 (packages), PATH:5 (more); set allowlist_list (or "
       "KEL_ALLOWLIST_LIST) to the keys of the one to add to"},
      {"an anchor that a later entry uses",
       "list:\n  - name: a\n    approved: true\n    deps: &d [x]\n  - name: b\n    approved: true\n    deps: *d\n",
       {},
       {"a"},
       "removing a would take away the anchor of the alias \"d\""},
      {"an approved value that comes through an alias",
       "list:\n  - name: a\n    approved: &no false\n  - name: b\n    approved: *no\n",
       {"b"},
       {},
       "the approved value of b cannot be made true: it is the alias *no, and kel does not change what an anchor "
       "holds"},
      {"a key twice in another spelling",
       "list:\n  - name: a\n    approved: true\n    note: x\n    \"note\": y\n",
       {"b"},
       {},
       "the key \"note\" stands twice in one mapping, on line 5"},
  };
  for (const Case& c : cases) {
    Write(c.file);
    error::Err err = c.add.empty() ? Remove(c.remove) : Add(c.add, {});
    ASSERT_TRUE(err.has_value()) << c.name;
    std::string why = c.why;
    // Each PATH in the expected reason becomes path_, because the message about several lists
    // names each of them by path and line.
    for (std::size_t at = why.find("PATH"); at != std::string::npos; at = why.find("PATH", at + 1)) {
      why.replace(at, 4, path_);
    }
    EXPECT_EQ(err->message, path_ + ": " + why + "; nothing changed") << c.name;
    EXPECT_EQ(Read(), c.file) << c.name;
    EXPECT_EQ(Entries(), std::vector<std::string>{"allowlist.yaml"}) << c.name;
  }
}

// Another program replaces or rewrites the file after kel read it: a git
// checkout, an editor's atomic save, an append in place.
TEST_F(AllowlistTest, AFileChangedSinceItWasReadIsNotOverwritten) {
  // Three changes follow the load: a rename over the file, a rewrite in place, and a rename of a
  // copy with the same bytes. The last shows that the file's identity, not its contents, decides.
  const std::string before = kHeader + kFooEntries;
  const std::string theirs = kHeader + Entry("theirs", "explicit");
  const auto replace = [&] {
    Write(theirs, dir_ + "/saved.yaml");
    fs::rename(dir_ + "/saved.yaml", path_);
  };
  const auto rewrite = [&] { Write(theirs); };
  const auto same_bytes_again = [&] {
    const std::string copy = dir_ + "/copy.yaml";
    Write(before, copy);
    fs::rename(copy, path_);
  };
  for (const auto& change :
       {std::function<void()>(replace), std::function<void()>(rewrite), std::function<void()>(same_bytes_again)}) {
    for (bool adding : {true, false}) {
      Write(before);
      Allowlist allowlist(path_);
      // This call loads and keeps the state, so the edit below works from bytes read before the
      // change.
      ASSERT_EQ(ApprovedNames(allowlist).err, std::nullopt);
      change();
      const std::string now = Read();
      error::Err err = adding ? AppendEntries(allowlist, {"bar"}, {}) : RemoveEntries(allowlist, {"foo"});
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->message, path_ + ": changed while kel was editing it; nothing changed");
      // The other program's bytes survive, and no temporary file is left.
      EXPECT_EQ(Read(), now);
      EXPECT_EQ(Entries(), std::vector<std::string>{"allowlist.yaml"});
    }
  }
}

// Each add and remove replaces the file, and the mode must survive each of them.
TEST_F(AllowlistTest, WritesKeepThePermissionBits) {
  Write("- name: a\n  approved: true\n");
  for (mode_t bits : {0640, 0600, 0666}) {
    ASSERT_EQ(::chmod(path_.c_str(), bits), 0);
    ASSERT_EQ(Add({"b"}, {}), std::nullopt);
    EXPECT_EQ(Mode(path_), bits);
    ASSERT_EQ(Remove({"b"}), std::nullopt);
    EXPECT_EQ(Mode(path_), bits);
  }
  // Only the lowest nine bits are carried over.
  ASSERT_EQ(::chmod(path_.c_str(), 04750), 0);
  // 04750 becomes 0750: the special bits are not copied to the new file.
  ASSERT_EQ(AtomicWrite(path_, "x\n"), std::nullopt);
  EXPECT_EQ(Mode(path_), 0750u);
  // A path without a file gets 0644, whatever the umask says.
  const mode_t old_umask = ::umask(077);
  // A new file gets 0644 even under umask 077. The umask is restored before the mode is checked.
  ASSERT_EQ(AtomicWrite(dir_ + "/new.yaml", "y\n"), std::nullopt);
  ::umask(old_umask);
  EXPECT_EQ(Mode(dir_ + "/new.yaml"), 0644u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"allowlist.yaml", "new.yaml"}));
}

// The checkout may keep the allowlist elsewhere and link to it: the link
// stays a link, and the file it points to, in its own directory, is the
// one replaced.
TEST_F(AllowlistTest, ASymbolicLinkStaysALinkAndItsTargetIsEdited) {
  // The link is relative, so the target is found from the link's own directory.
  fs::create_directory(dir_ + "/real");
  const std::string target = dir_ + "/real/allowlist.yaml";
  const std::string a = "- name: a\n  approved: true\n";
  Write(a, target);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  fs::create_symlink("real/allowlist.yaml", path_);
  // Adding through the link edits the target and leaves the link in place.
  ASSERT_EQ(Add({"b"}, {"b"}), std::nullopt);
  ASSERT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(fs::read_symlink(path_), "real/allowlist.yaml");
  EXPECT_EQ(Mode(target), 0640u);
  EXPECT_EQ(Read(target), a + "- name: b\n  approved: true\n  note: explicit\n");
  ASSERT_EQ(Remove({"a"}), std::nullopt);
  ASSERT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(Read(target), "- name: b\n  approved: true\n  note: explicit\n");
  // The real directory holds only the allowlist, so the temporary file was made beside the target
  // and then removed.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"allowlist.yaml", "real"}));
  EXPECT_EQ(fs::directory_iterator(dir_ + "/real")->path().filename(), "allowlist.yaml");
}

TEST_F(AllowlistTest, PathWithoutADirectoryIsWrittenInTheCurrentOne) {
  const fs::path previous = fs::current_path();
  // The path has no slash. The working directory is restored before any assertion, so a failure
  // cannot leave later tests running in dir_.
  fs::current_path(dir_);
  Write("- name: a\n  approved: true\n");
  error::Err err = Remove({"a"}, "allowlist.yaml");
  fs::current_path(previous);
  ASSERT_EQ(err, std::nullopt);
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"allowlist.yaml"}));
}

TEST_F(AllowlistTest, FailedRenameRemovesTheTemporaryFile) {
  const std::string occupied = dir_ + "/occupied";
  fs::create_directory(occupied);
  // A directory at the destination makes the final rename fail with EISDIR.
  error::Err err = AtomicWrite(occupied, "x\n");
  ASSERT_TRUE(err.has_value());
  // The message names the temporary file, made in the same directory with the prefix .allowlist-
  // and the suffix .tmp, and the destination. The listing shows that the temporary file was
  // removed.
  EXPECT_TRUE(err->message.starts_with("rename " + dir_ + "/.allowlist-")) << err->message;
  EXPECT_TRUE(err->message.ends_with(".tmp " + occupied + ": is a directory")) << err->message;
  EXPECT_EQ(Entries(), (std::vector<std::string>{"occupied"}));
}

// A file-size limit makes the write fail part way, as a full disk would;
// the signal it raises does not end kel.
TEST_F(AllowlistTest, AWriteBeyondTheFileSizeLimitFailsCleanly) {
  const std::string before = kHeader + kFooEntries;
  Write(before);
  Words many;
  // 200 new entries make the text larger than the 4096-byte limit set below, so the write fails
  // part way.
  for (int i = 0; i < 200; ++i) many.push_back("package-" + std::to_string(i));
  rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit is restored right after the call, so the checks and the directory's cleanup run
  // without it.
  error::Err err = Add(many, {});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);

  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->message.starts_with("write " + dir_ + "/.allowlist-")) << err->message;
  EXPECT_TRUE(err->message.ends_with(".tmp: file too large")) << err->message;
  // The failed write leaves the allowlist untouched and removes its temporary file.
  EXPECT_EQ(Read(), before);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"allowlist.yaml"}));
  // A write past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. The
  // disposition must be the default again once the write has returned.
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "the signal's disposition is restored";
}

}  // namespace
}  // namespace kel::mirror

namespace kel::mirror {
namespace {

// Pins move in place where the entry has them, and come after its last line
// where it has not; the rest of the file stays, and a shape that the new
// values cannot take is refused with the file as it was.
TEST(SetPins, EveryShapeOfEntryKeepsTheRestOfTheFile) {
  // Two 40-character values: c1 is the commit already in the file, and c2 the one the tests set.
  const std::string c1(40, 'a'), c2(40, 'b');
  struct Case {
    std::string name;
    std::string before;
    std::string after;  // "" for a refusal
  };
  // An existing commit or maintainer changes in place: its trailing comment stays, and old quotes
  // give way to the new plain value. An entry without pins gets them after its last line, at its
  // keys' indentation, with a line feed added where the file had none. A commit that is a list or
  // an alias, a maintainer that holds an anchor or is a block scalar, and a flow-style list are
  // refused.
  const Case cases[] = {
      {"pinned: both values in place, comments and quotes of the others kept",
       "packages:\n  - name: foo  # the browser\n    commit: " + c1 +
           "  # by ann\n    approved: true\n"
           "    maintainer: 'old'\n    note: explicit\n  - name: bar\n    approved: true\n    note: dependency\n",
       "packages:\n  - name: foo  # the browser\n    commit: " + c2 +
           "  # by ann\n    approved: true\n"
           "    maintainer: new\n    note: explicit\n  - name: bar\n    approved: true\n    note: dependency\n"},
      {"not pinned, the last line of the file without a line feed",
       "packages:\n  - name: foo\n    approved: true\n    note: explicit",
       "packages:\n  - name: foo\n    approved: true\n    note: explicit\n    commit: " + c2 +
           "\n    maintainer: new\n"},
      {"in the embedded block of a ConfigMap",
       "data:\n  allowlist.yaml: |\n    packages:\n      - name: foo\n        approved: true\n        note: explicit\n"
       "  other: x\n",
       "data:\n  allowlist.yaml: |\n    packages:\n      - name: foo\n        approved: true\n        note: explicit\n"
       "        commit: " +
           c2 + "\n        maintainer: new\n  other: x\n"},
      {"a commit that is a list", "packages:\n  - name: foo\n    approved: true\n    note: explicit\n    commit: [x]\n",
       ""},
      {"in flow style", "packages: [{name: foo, approved: true, note: explicit}]\n", ""},
      {"keys three columns from the dash", "packages:\n-   name: foo\n    approved: true\n    note: explicit\n",
       "packages:\n-   name: foo\n    approved: true\n    note: explicit\n    commit: " + c2 +
           "\n    maintainer: new\n"},
      {"a commit that is an alias", "x: &c " + c1 + "\npackages:\n  - name: foo\n    approved: true\n    commit: *c\n",
       ""},
      {"a maintainer that holds an anchor",
       "packages:\n  - name: foo\n    approved: true\n    maintainer: &m ann\n  - name: bar\n    approved: true\n"
       "    maintainer: *m\n",
       ""},
      {"a maintainer in a block scalar", "packages:\n  - name: foo\n    approved: true\n    maintainer: |\n      ann\n",
       ""},
  };
  testing::ScopedTempDir tmp;
  ASSERT_TRUE(tmp.Create("pins"));
  const std::string path = tmp.Path() + "/allowlist.yaml";
  for (const Case& c : cases) {
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << c.before; }
    Allowlist allowlist(path);
    // foo gets c2 as its commit and "new" as its maintainer, and no other entry is pinned.
    const error::Err err = SetPins(allowlist, Pins{{"foo", Pin{c2, "new"}}});
    std::ifstream in(path, std::ios::binary);
    std::ostringstream now;
    now << in.rdbuf();
    EXPECT_EQ(now.str(), c.after.empty() ? c.before : c.after) << c.name;
    // An error must come exactly in the cases that expect a refusal.
    EXPECT_EQ(err.has_value(), c.after.empty()) << c.name << (err ? ": " + err->message : "");
  }
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "packages:\n  - name: foo\n    approved: true\n    note: explicit\n";
  }
  // A maintainer of yes is written quoted, so it reads back as the string and not as another type.
  // PinnedEntries, on a fresh Allowlist, reads it back with the commit.
  Allowlist quoted(path);
  EXPECT_EQ(SetPins(quoted, Pins{{"foo", Pin{c1, "yes"}}}), std::nullopt);
  Allowlist reread(path);
  const error::Outcome<std::vector<Pinned>> pinned = PinnedEntries(reread);
  ASSERT_EQ(pinned.value.size(), 1u);
  EXPECT_EQ(pinned.value[0].pin.maintainer, "yes");
  EXPECT_EQ(pinned.value[0].pin.commit, c1);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream now;
  now << in.rdbuf();
  EXPECT_NE(now.str().find("    maintainer: \"yes\"\n"), std::string::npos) << now.str();
}

}  // namespace
}  // namespace kel::mirror
