#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "error/error.h"
#include "mirror/mirror.h"
#include "mirror/mirror_internal.h"

#include "allowlist_entries.h"
#include "temp_dir.h"

namespace kel::mirror {
namespace {

namespace fs = std::filesystem;

const std::string kHeader =
    "# Packages built for [aur-mirror].\n"
    "apiVersion: v1\n"
    "packages:\n";

using testing::Entry;
using testing::kFooEntries;

class Allowlist : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.Create("allowlist"));
    dir_ = tmp_.path();
    path_ = dir_ + "/allowlist.yaml";
  }

  void write(const std::string& bytes, const std::string& path = "") {
    std::ofstream out(path.empty() ? path_ : path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string read(const std::string& path = "") const {
    std::ifstream in(path.empty() ? path_ : path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  mode_t mode(const std::string& path) const {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  testing::ScopedTempDir tmp_;
  std::string dir_;
  std::string path_;
};

TEST_F(Allowlist, WorkedExampleKeepsEveryOtherByte) {
  write(kHeader + kFooEntries);
  EXPECT_EQ(ApprovedNames(path_).value, (Names{"foo", "libfoo"}));
  EXPECT_EQ(ExplicitNames(path_).value, (Names{"foo"}));

  ASSERT_EQ(AppendEntries(path_, {"bar", "libbar"}, {"bar"}), std::nullopt);
  const std::string added = Entry("bar", "explicit") + Entry("libbar", "dependency");
  EXPECT_EQ(read(), kHeader + kFooEntries + added);
  EXPECT_EQ(ApprovedNames(path_).value, (Names{"bar", "foo", "libbar", "libfoo"}));
  EXPECT_EQ(ExplicitNames(path_).value, (Names{"bar", "foo"}));

  ASSERT_EQ(RemoveEntries(path_, {"foo"}), std::nullopt);
  EXPECT_EQ(read(), kHeader + Entry("libfoo", "dependency") + added);
  EXPECT_EQ(entries(), (std::vector<std::string>{"allowlist.yaml"}));
}

TEST_F(Allowlist, WhichLinesCount) {
  struct Case {
    std::string name;
    std::string file;
    Names approved;
    Names explicit_names;
  };
  const Case cases[] = {
      {"empty file", "", {}, {}},
      {"any indentation, anywhere",
       "- name: top\nother:\n\t- name: tabbed\n  - name:   spaced   \n",
       {"spaced", "tabbed", "top"},
       {}},
      {"value keeps quotes and comments",
       "      - name: \"foo\"\n      - name: foo # pinned\n        note: explicit\n",
       {"\"foo\"", "foo # pinned"},
       {"foo # pinned"}},
      {"empty value counts and clears the pending name",
       "      - name: foo\n      - name:\n        note: explicit\n",
       {"", "foo"},
       {}},
      {"only the exact explicit note counts",
       "- name: a\n  note: explicit # why\n- name: b\n  note: Explicit\n- name: c\n  note: \"explicit\"\n"
       "- name: d\n  note: explicit extra\n- name: e\n  note: dependency\n",
       {"a", "b", "c", "d", "e"},
       {}},
      {"a note pairs with the nearest unpaired name above it",
       "- name: a\n  approved: true\n- name: b\n  approved: true\n  url: x\n  note: explicit\n  note: explicit\n",
       {"a", "b"},
       {"b"}},
      {"carriage returns and Unicode spaces are trimmed",
       "      - name: foo\r\n        note: explicit\r\n\xc2\xa0- name: bar\xe2\x80\x83\r\n",
       {"bar", "foo"},
       {"foo"}},
      {"duplicates kept, byte order", "- name: b\n- name: a\n- name: B\n- name: a\n", {"B", "a", "a", "b"}, {}},
      {"last line without a line feed", "- name: a\n  note: explicit", {"a"}, {"a"}},
      {"byte order past the first eight bytes and beyond ASCII",
       "- name: abcdefgh2\n- name: abcdefgh10\n- name: abcdefgh\n- name: abc\n- name: \xc3\xa9\n- name: abcdefgh1\n"
       "- name: ab\x01\n- name: ~\n",
       {"ab\x01", "abc", "abcdefgh", "abcdefgh1", "abcdefgh10", "abcdefgh2", "~", "\xc3\xa9"},
       {}},
  };
  for (const Case& c : cases) {
    write(c.file);
    error::Outcome<Names> approved = ApprovedNames(path_);
    error::Outcome<Names> explicit_names = ExplicitNames(path_);
    EXPECT_EQ(approved.err, std::nullopt) << c.name;
    EXPECT_EQ(explicit_names.err, std::nullopt) << c.name;
    EXPECT_EQ(approved.value, c.approved) << c.name;
    EXPECT_EQ(explicit_names.value, c.explicit_names) << c.name;
  }
}

TEST_F(Allowlist, ReadersStopAtALineTooLongForTheBuffer) {
  // A line and its line end must fit in 64 KiB; a carriage return counts.
  write("- name: a\n" + std::string(65535, 'x') + "\n- name: b\n");
  EXPECT_EQ(ApprovedNames(path_).value, (Names{"a", "b"}));
  for (const std::string& line : {std::string(65536, 'x') + "\n", std::string(65535, 'x') + "\r\n"}) {
    write("- name: a\n  note: explicit\n" + line + "- name: b\n");
    error::Outcome<Names> approved = ApprovedNames(path_);
    error::Outcome<Names> explicit_names = ExplicitNames(path_);
    ASSERT_TRUE(approved.err.has_value());
    EXPECT_NE(approved.err->message.find("token too long"), std::string::npos) << approved.err->message;
    EXPECT_EQ(approved.value, Names{});
    ASSERT_TRUE(explicit_names.err.has_value());
    EXPECT_EQ(explicit_names.err->message, approved.err->message);
    EXPECT_EQ(explicit_names.value, Names{});
  }
  // The writers read the whole file and have no such limit.
  const std::string long_file = "- name: a\n" + std::string(200000, 'x') + "\n- name: b\n";
  write(long_file);
  ASSERT_EQ(RemoveEntries(path_, {"a"}), std::nullopt);
  EXPECT_EQ(read(), std::string(200000, 'x') + "\n- name: b\n");
}

// Allowlists far longer than the block the edits read at a time and than the
// stretch after which their YAML check can start over.
TEST_F(Allowlist, ALongFileIsEditedAsAShortOne) {
  const auto entry = [](int i) {
    return "      - name: pkg" + std::to_string(i) + "\n        approved: true\n        note: " +
           (i % 3 == 0 ? "explicit" : "dependency") + "\n";
  };
  std::string all;
  for (int i = 0; i < 5000; ++i) all += entry(i);
  const std::string file = kHeader + all;

  write(file);
  ASSERT_EQ(AppendEntries(path_, {"new"}, {"new"}), std::nullopt);
  EXPECT_TRUE(read() == file +
                            "      - name: new\n        approved: true\n        note: explicit\n");

  write(file);
  ASSERT_EQ(RemoveEntries(path_, {"pkg2500", "pkg0"}), std::nullopt);
  std::string want = file;
  for (int i : {2500, 0}) want.erase(want.find(entry(i)), entry(i).size());
  EXPECT_TRUE(read() == want);

  // Beyond what the quick YAML reader knows, late in the file: the parser
  // decides, with the same result.
  std::string quoted = file;
  quoted.replace(quoted.find("note: dependency", quoted.size() - 200), 16, "note: \"dependency\"");
  write(quoted);
  ASSERT_EQ(RemoveEntries(path_, {"pkg3"}), std::nullopt);
  std::string quoted_want = quoted;
  quoted_want.erase(quoted_want.find(entry(3)), entry(3).size());
  EXPECT_TRUE(read() == quoted_want);

  // A note line after the list, which kel pairs with the last entry: a new
  // entry noted as a dependency would take it over.
  write(file + "note: explicit\n");
  error::Err err = AppendEntries(path_, {"new"}, {});
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message,
            path_ + ": entries added after line 15003 would change which of its entries count as explicit; nothing changed");
  EXPECT_TRUE(read() == file + "note: explicit\n");
}

TEST_F(Allowlist, MissingFileIsAnErrorForEveryOperation) {
  const std::string want = "open " + path_ + ": no such file or directory";
  EXPECT_EQ(ApprovedNames(path_).err->message, want);
  EXPECT_EQ(ExplicitNames(path_).err->message, want);
  EXPECT_EQ(AppendEntries(path_, {"a"}, {})->message, want);
  EXPECT_EQ(RemoveEntries(path_, {"a"})->message, want);
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(Allowlist, DirectoryAsPathIsAReadError) {
  const std::string want = "read " + dir_ + ": is a directory";
  EXPECT_EQ(ApprovedNames(dir_).err->message, want);
  EXPECT_EQ(AppendEntries(dir_, {"a"}, {})->message, want);
  EXPECT_EQ(RemoveEntries(dir_, {"a"})->message, want);
}

TEST_F(Allowlist, AppendGoesAfterTheLastEntryAtItsIndentation) {
  const std::string entry_a = Entry("a", "dependency");
  const std::string compact_a = Entry("a", "dependency", "");
  const std::string nested_a = Entry("a", "dependency", "    ");
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"empty file", "", entry_a},
      {"no entry yet: at the end, six spaces in", "packages:\n", "packages:\n" + entry_a},
      // A last line without a line feed must not swallow the new name line.
      {"unfinished last line", "packages:", "packages:\n" + entry_a},
      {"compact dashes", "k:\r\n- name: z\r\n", "k:\r\n- name: z\r\n" + compact_a},
      {"last entry on an unfinished line", "list:\n  - name: z\n    note: x",
       "list:\n  - name: z\n    note: x\n" + Entry("a", "dependency", "  ")},
      {"another key follows", "list:\n    - name: z\n      approved: true\nnext: 1\n",
       "list:\n    - name: z\n      approved: true\n" + nested_a + "next: 1\n"},
      {"a blank line and a comment follow", "list:\n- name: z\n  approved: true\n\n# the end\n",
       "list:\n- name: z\n  approved: true\n" + compact_a + "\n# the end\n"},
      {"blank lines and comments inside the entry count", "list:\n- name: z\n\n  # why\n  approved: true\nnext: 1\n",
       "list:\n- name: z\n\n  # why\n  approved: true\n" + compact_a + "next: 1\n"},
      {"the last name line decides", "a:\n  - name: x\nb:\n    - name: y\n      # y's\nc: 1\n",
       "a:\n  - name: x\nb:\n    - name: y\n      # y's\n" + nested_a + "c: 1\n"},
      // Not YAML (a tab indents): at the very end, as kel always did.
      {"a file that is not YAML", "list:\n\t- name: z\nnext: 1\n", "list:\n\t- name: z\nnext: 1\n" + entry_a},
  };
  for (const Case& c : cases) {
    write(c.before);
    ASSERT_EQ(AppendEntries(path_, {"a"}, {"b"}), std::nullopt) << c.name;
    EXPECT_EQ(read(), c.after) << c.name;
  }
}

TEST_F(Allowlist, RemoveTakesOnlyTheEntrysOwnLines) {
  struct Case {
    std::string name;
    std::string before;
    Names names;
    std::string after;
  };
  const Case cases[] = {
      {"last entry, line feed kept", "k: v\n- name: a\n  approved: true\n  note: explicit\n", {"a"}, "k: v\n"},
      {"no line feed at the end", "- name: b\n- name: a\n  approved: true\n  note: explicit", {"a"}, "- name: b"},
      {"carriage returns of kept lines stay",
       "k: v\r\n  - name: a\r\n    approved: true\r\n    note: explicit\r\n  - name: b\r\n    approved: true\r\n",
       {"a"},
       "k: v\r\n  - name: b\r\n    approved: true\r\n"},
      {"listed twice, removed twice",
       "- name: a\n  note: x\n- name: b\n- name: a\n  approved: true\n",
       {"a"},
       "- name: b\n"},
      {"no entry: same content", "k: v\n- name: b\n", {"a"}, "k: v\n- name: b\n"},
      {"several names", "- name: a\n- name: b\n- name: c\n", {"c", "a"}, "- name: b\n"},
      {"an entry without details keeps its neighbour",
       "- name: a\n- name: b\n  approved: true\n  note: explicit\n",
       {"a"},
       "- name: b\n  approved: true\n  note: explicit\n"},
      {"a short entry keeps the next name line",
       "- name: a\n  approved: true\n- name: b\n  approved: true\n  note: explicit\n",
       {"a"},
       "- name: b\n  approved: true\n  note: explicit\n"},
      {"comments and other keys stay",
       "- name: a\n# keep me\nother: 1\n- name: z\n  note: explicit\nurl: x\n",
       {"a", "z"},
       "# keep me\nother: 1\nurl: x\n"},
      {"every line indented deeper goes too",
       "- name: a\n  approved: true\n  note: explicit\n  note: again\n",
       {"a"},
       ""},
      {"extra keys go with their entry",
       "list:\n  - name: a\n    pinned: \"1.2\"\n    approved: true\n    note: explicit\n  - name: b\n",
       {"a"},
       "list:\n  - name: b\n"},
      {"blank lines inside the entry go, the one after it stays",
       "- name: a\n\n  note: x\n\n- name: b\n",
       {"a"},
       "\n- name: b\n"},
      {"a comment at the dash's column stays",
       "- name: a\n  approved: true\n# about b\n- name: b\n",
       {"a"},
       "# about b\n- name: b\n"},
      // Not YAML (a tab indents): the name line and the approved: and note:
      // lines right below it, as kel always did.
      {"a file that is not YAML",
       "list:\n\t- name: a\n\t  approved: true\n\t  pinned: 1\n\t  note: explicit\n",
       {"a"},
       "list:\n\t  pinned: 1\n\t  note: explicit\n"},
      {"name line last, line feed kept", "k: v\n- name: a\n", {"a"}, "k: v\n"},
  };
  for (const Case& c : cases) {
    write(c.before);
    ASSERT_EQ(RemoveEntries(path_, c.names), std::nullopt) << c.name;
    EXPECT_EQ(read(), c.after) << c.name;
  }
}

TEST_F(Allowlist, AnEditThatWouldBreakValidYamlIsRefused) {
  struct Case {
    std::string name;
    std::string file;
    Names add;     // or, when empty, remove:
    Names remove;
    std::string why;
  };
  const Case cases[] = {
      {"a flow list", "kind: Allowlist\npackages: []\n", {"a"}, {},
       "the list on line 2 is in flow style ([...]), which kel does not edit"},
      {"a flow list of entries", "packages: [{name: z}]\ntags: [x]\n", {"a"}, {},
       "the list on line 1 is in flow style ([...]), which kel does not edit"},
      {"no entry, and another key last", "packages:\nother: 1\n", {"a"}, {},
       "it has no entry yet, and entries added at its end would not be valid YAML "
       "(mapping values are not allowed in this context)"},
      {"a name YAML cannot take plain", "list:\n  - name: z\n", {"@a"}, {},
       "entries added after line 2 would not be valid YAML "
       "(found character that cannot start any token while scanning for the next token)"},
      // The last name line stands inside a block of text, not in a list.
      {"the last name line is text", "list:\n  - name: z\n    note: |\n      - name: old\n", {"a"}, {},
       "entries added after line 4 would not be items of the list that holds its entries"},
      {"an anchor that a later entry uses", "list:\n  - name: a\n    deps: &d [x]\n  - name: b\n    deps: *d\n", {},
       {"a"}, "removing a would leave invalid YAML (found undefined alias \"d\")"},
      {"the name written another way as well", "list:\n  - name: a\n  - name: b\n  - name: \"a\"\n", {}, {"a"},
       "a would still be listed, on line 3, in a form kel does not edit"},
      // kel pairs a note line with the nearest name line above it, in the
      // list or not.
      {"a note that would pair with the new entry", "list:\n- name: x\nnote: explicit\n", {"a"}, {},
       "entries added after line 2 would change which of its entries count as explicit"},
      {"a note that would pair with another entry", "list:\n- name: a\n- name: x\nnote: explicit\n", {}, {"x"},
       "removing x would change which of its other entries count as explicit"},
  };
  for (const Case& c : cases) {
    write(c.file);
    error::Err err = c.add.empty() ? RemoveEntries(path_, c.remove) : AppendEntries(path_, c.add, {});
    ASSERT_TRUE(err.has_value()) << c.name;
    EXPECT_EQ(err->message, path_ + ": " + c.why + "; nothing changed") << c.name;
    EXPECT_EQ(read(), c.file) << c.name;
    EXPECT_EQ(entries(), std::vector<std::string>{"allowlist.yaml"}) << c.name;
  }
}

TEST_F(Allowlist, WritesKeepThePermissionBits) {
  write("- name: a\n");
  for (mode_t bits : {0640, 0600, 0666}) {
    ASSERT_EQ(::chmod(path_.c_str(), bits), 0);
    ASSERT_EQ(AppendEntries(path_, {"b"}, {}), std::nullopt);
    EXPECT_EQ(mode(path_), bits);
    ASSERT_EQ(RemoveEntries(path_, {"b"}), std::nullopt);
    EXPECT_EQ(mode(path_), bits);
  }
  // Only the lowest nine bits are carried over.
  ASSERT_EQ(::chmod(path_.c_str(), 04750), 0);
  ASSERT_EQ(atomicWrite(path_, "x\n"), std::nullopt);
  EXPECT_EQ(mode(path_), 0750u);
  // A path without a file gets 0644, whatever the umask says.
  const mode_t old_umask = ::umask(077);
  ASSERT_EQ(atomicWrite(dir_ + "/new.yaml", "y\n"), std::nullopt);
  ::umask(old_umask);
  EXPECT_EQ(mode(dir_ + "/new.yaml"), 0644u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"allowlist.yaml", "new.yaml"}));
}

TEST_F(Allowlist, SymbolicLinkIsReplacedByARegularFile) {
  const std::string target = dir_ + "/real.yaml";
  write("- name: a\n", target);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  fs::create_symlink(target, path_);
  ASSERT_EQ(AppendEntries(path_, {"b"}, {"b"}), std::nullopt);
  EXPECT_FALSE(fs::is_symlink(path_));
  EXPECT_EQ(mode(path_), 0640u);
  EXPECT_EQ(read(), "- name: a\n- name: b\n  approved: true\n  note: explicit\n");
  EXPECT_EQ(read(target), "- name: a\n");
}

TEST_F(Allowlist, PathWithoutADirectoryIsWrittenInTheCurrentOne) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  write("- name: a\n");
  error::Err err = RemoveEntries("allowlist.yaml", {"a"});
  fs::current_path(previous);
  ASSERT_EQ(err, std::nullopt);
  EXPECT_EQ(read(), "");
  EXPECT_EQ(entries(), (std::vector<std::string>{"allowlist.yaml"}));
}

TEST_F(Allowlist, FailedRenameRemovesTheTemporaryFile) {
  const std::string occupied = dir_ + "/occupied";
  fs::create_directory(occupied);
  error::Err err = atomicWrite(occupied, "x\n");
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->message.starts_with("rename " + dir_ + "/.allowlist-")) << err->message;
  EXPECT_TRUE(err->message.ends_with(".tmp " + occupied + ": is a directory")) << err->message;
  EXPECT_EQ(entries(), (std::vector<std::string>{"occupied"}));
}

TEST_F(Allowlist, FailedWriteLeavesTheFileAsItWas) {
  const std::string before = kHeader + kFooEntries;
  write(before);
  Names many;
  for (int i = 0; i < 200; ++i) many.push_back("package-" + std::to_string(i));

  // A file-size limit makes the write fail part way, as a full disk would.
  rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  error::Err err = AppendEntries(path_, many, {});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->message.starts_with("write " + dir_ + "/.allowlist-")) << err->message;
  EXPECT_TRUE(err->message.ends_with(".tmp: file too large")) << err->message;
  EXPECT_EQ(read(), before);
  EXPECT_EQ(entries(), (std::vector<std::string>{"allowlist.yaml"}));
}

}  // namespace
}  // namespace kel::mirror
