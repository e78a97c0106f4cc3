#include "query/query.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace kel::query {

bool operator==(const Result& a, const Result& b) {
  return a.source == b.source && a.name == b.name && a.version == b.version && a.desc == b.desc &&
         a.installed == b.installed && a.installed_version == b.installed_version;
}

void PrintTo(const Result& r, std::ostream* os) {
  *os << "{" << r.source << ", " << r.name << ", " << r.version << ", \"" << r.desc << "\", "
      << (r.installed ? "installed" : "-") << " " << r.installed_version << "}";
}

namespace {

struct Case {
  const char* what;
  std::string text;
  Results want;
};

TEST(ParsePacman, Cases) {
  const Case cases[] = {
      {"header and description",
       "core/linux 6.6.1-1\n    The Linux kernel\n",
       {{"core", "linux", "6.6.1-1", "The Linux kernel", false, ""}}},
      {"header last, no line feed", "core/a 1", {{"core", "a", "1", "", false, ""}}},
      {"header last, with line feed", "core/a 1\n", {{"core", "a", "1", "", false, ""}}},
      {"two headers in a row",
       "core/a 1\ncore/b 2\n  B\n",
       {{"core", "a", "1", "", false, ""}, {"core", "b", "2", "B", false, ""}}},
      {"one field after the slash: no hit, its description skipped",
       "core/a\n    A\nextra/b 2\n",
       {{"extra", "b", "2", "", false, ""}}},
      {"blank description consumed",
       "core/a 1\n     \ncore/b 2\n",
       {{"core", "a", "1", "", false, ""}, {"core", "b", "2", "", false, ""}}},
      {"tab-indented description", "core/a 1\n\tTabbed \r\n", {{"core", "a", "1", "Tabbed", false, ""}}},
      {"white space beyond ASCII trimmed", "core/a 1\n    A\u00a0\u3000\n", {{"core", "a", "1", "A", false, ""}}},
      {"installed with a version after a colon",
       "extra/a 2-1 (grp) [installed: 1-1]\n",
       {{"extra", "a", "2-1", "", true, "1-1"}}},
      {"plain installed mark after a group", "extra/a 2-1 (grp) [installed]\n", {{"extra", "a", "2-1", "", true, ""}}},
      {"same package in two repositories",
       "core/a 1\nextra/a 2\n",
       {{"core", "a", "1", "", false, ""}, {"extra", "a", "2", "", false, ""}}},
      {"line starting with a space is no header", " x/a 1\n", {}},
      {"source kept untrimmed", "my repo /a 1\n", {{"my repo ", "a", "1", "", false, ""}}},
      {"no slash", "linux 6.6\n", {}},
      {"indented line without header", "    stray\n", {}},
      {"source up to the first slash", "aur-mirror/pkg/x 1\n", {{"aur-mirror", "pkg/x", "1", "", false, ""}}},
      {"carriage return kept in fields", "core/a 1\r\n", {{"core", "a", "1", "", false, ""}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePacman(c.text), c.want) << c.what;
}

TEST(ParseFlatpak, Cases) {
  const Case cases[] = {
      {"four columns",
       "Firefox\tWeb browser\torg.mozilla.firefox\t121.0\n",
       {{"flatpak", "org.mozilla.firefox", "121.0", "Web browser", false, ""}}},
      {"extra columns ignored, columns trimmed",
       "X\t  desc \t id.A \t 1 \tstable\tflathub\n",
       {{"flatpak", "id.A", "1", "desc", false, ""}}},
      {"white space beyond ASCII trimmed",
       "X\t\u00a0desc\u2003\tid.A\u3000\t\u00851\n",
       {{"flatpak", "id.A", "1", "desc", false, ""}}},
      {"three columns skipped", "a\tb\tc\n", {}},
      {"empty third column", "a\tb\t\t1\n", {{"flatpak", "", "1", "b", false, ""}}},
      {"adjacent tabs give empty columns", "\t\t\t\n", {{"flatpak", "", "", "", false, ""}}},
      {"empty lines and a last line without line feed", "\n\nA\tB\tC.d\t2", {{"flatpak", "C.d", "2", "B", false, ""}}},
      {"no text", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFlatpak(c.text), c.want) << c.what;
}

TEST(FlatpakRows, TheFirstRemoteOfTheRow) {
  const struct {
    const char* line;
    const char* remote;
  } cases[] = {
      {"Notes\tnotes\torg.kel.Notes\t2\tstable\tsandbox,mirror\n", "sandbox"},
      {"Notes\tnotes\torg.kel.Notes\t2\tstable\t mirror \n", "mirror"},
      {"Notes\tnotes\torg.kel.Notes\t2\tstable\n", ""},
      {"Notes\tnotes\torg.kel.Notes\t2\n", ""},
  };
  for (const auto& c : cases) {
    const std::vector<FlatpakRow> rows = FlatpakRows(c.line);
    ASSERT_EQ(rows.size(), 1u) << c.line;
    EXPECT_EQ(rows[0].remote, c.remote) << c.line;
    EXPECT_EQ(rows[0].id, "org.kel.Notes") << c.line;
  }
}

run::Captured Exited(int status, std::string err, const std::string& out = "") {
  run::Captured c;
  if (status != 0) c.failure = error::Error{"exit status " + std::to_string(status)};
  c.errors = std::move(err);
  c.out = std::string_view(out);
  return c;
}

// How kel reads what a tool said to a question: its answer, its "no", its
// absence, or a failure to report with the tool's own first error line.
TEST(Judge, TellsFailuresFromNo) {
  const std::string kMissingDb = "warning: database file for 'extra' does not exist (use '-Sy' to download)\n";
  const struct {
    const char* what;
    run::Captured reply;
    No no;
    Verdict verdict;
    std::string failure;
    std::vector<std::string> notes;
  } cases[] = {
      {"answer", Exited(0, ""), No::kPackageNotFound, Verdict::kYes, "", {}},
      {"answer with a warning",
       Exited(0, kMissingDb),
       No::kSilent,
       Verdict::kYes,
       "",
       {"pacman: warning: database file for 'extra' does not exist (use '-Sy' to download)"}},
      {"an error line on an answer that ends with 0",
       Exited(0, "error: could not read db 'extra' (x)\nnoise\n"),
       No::kSilent,
       Verdict::kFailed,
       "pacman: error: could not read db 'extra' (x)",
       {}},
      {"package not found",
       Exited(1, "error: package 'notes' was not found\n"),
       No::kPackageNotFound,
       Verdict::kNo,
       "",
       {}},
      {"not found with a missing database",
       Exited(1, kMissingDb + "error: package 'notes' was not found\n"),
       No::kPackageNotFound,
       Verdict::kFailed,
       "pacman: warning: database file for 'extra' does not exist (use '-Sy' to download)",
       {}},
      {"silent no", Exited(1, ""), No::kSilent, Verdict::kNo, "", {}},
      {"a group's not found is no package's",
       Exited(1, "error: package group 'x' was not found\n"),
       No::kPackageNotFound,
       Verdict::kFailed,
       "pacman: error: package group 'x' was not found",
       {}},
      {"bad regular expression",
       Exited(1, "error: search failed: invalid regular expression\n"),
       No::kSilent,
       Verdict::kFailed,
       "pacman: error: search failed: invalid regular expression",
       {}},
      {"no with another status", Exited(2, ""), No::kSilent, Verdict::kFailed, "pacman: exit status 2", {}},
      {"a held lock",
       Exited(1, "error: failed to init transaction (unable to lock database)\n"),
       No::kPackageNotFound,
       Verdict::kFailed,
       "pacman: error: failed to init transaction (unable to lock database)",
       {}},
      {"an error line wins over text before it",
       Exited(1, "something\nerror: boom\n"),
       No::kSilent,
       Verdict::kFailed,
       "pacman: error: boom",
       {}},
      {"a tool without a no", Exited(1, ""), No::kNever, Verdict::kFailed, "pacman: exit status 1", {}},
      {"a warning and a failure: both said",
       Exited(1, "warning: w\n"),
       No::kNever,
       Verdict::kFailed,
       "pacman: exit status 1",
       {"pacman: warning: w"}},
      {"control characters escaped",
       Exited(3, "\x1b[2Jboom\r\n"),
       No::kNever,
       Verdict::kFailed,
       "pacman: \\x1b[2Jboom",
       {}},
  };
  for (const auto& c : cases) {
    const Answer a = Judge("pacman", c.reply, c.no, false);
    EXPECT_EQ(a.verdict, c.verdict) << c.what;
    EXPECT_EQ(a.failure, c.failure) << c.what;
    EXPECT_EQ(a.notes, c.notes) << c.what;
  }
  run::Captured missing = Exited(1, "");
  missing.failure = error::Error{"exec: \"flatpak\": executable file not found in $PATH"};
  missing.not_found = true;
  EXPECT_EQ(Judge("flatpak", missing, No::kNever, true).verdict, Verdict::kAbsent);
  const Answer required = Judge("pacman", missing, No::kSilent, false);
  EXPECT_EQ(required.verdict, Verdict::kFailed);
  EXPECT_EQ(required.failure, "pacman: exec: \"flatpak\": executable file not found in $PATH");
}

// What pacman 6.0.2, 7.0.0 and 7.1.0 and flatpak 1.14.10, 1.16.6 and
// 1.18.4 really said to kel's questions in the real-tools sandbox, where
// they differ and where a reader could go wrong, and what each answer is.
TEST(Judge, RecordedAnswers) {
  const std::string kConf =
      "warning: config file /etc/pacman.conf, line 10: directive 'NoSuchDirective' in section 'options' not "
      "recognized.\n";
  const std::string kDownloadUser =
      "warning: config file /etc/pacman.conf, line 10: directive 'DownloadUser' in section 'options' not "
      "recognized.\n";
  const std::string kUnknownKey =
      "warning: hello: unknown key '%NOSUCHKEY%' in sync database\n"
      "warning: notes: unknown key '%NOSUCHKEY%' in sync database\n";
  const std::string kMissingDb = "warning: database file for 'extra' does not exist (use '-Sy' to download)\n";
  const std::string kUnreadable = "error: could not read db 'extra' (Missing type keyword in mtree specification)\n";
  const struct {
    const char* versions;
    const char* question;
    run::Captured reply;
    No no;
    Verdict verdict;
    std::size_t notes;
  } cases[] = {
      {"6.0 7.0", "-Sg NAME: no group", Exited(1, ""), No::kNoGroup, Verdict::kNo, 0},
      {"7.1", "-Sg NAME: no group", Exited(1, "error: package group 'nosuch' was not found\n"), No::kNoGroup,
       Verdict::kNo, 0},
      {"6.0 7.0", "-Sg NAME: unknown directive", Exited(1, kConf), No::kNoGroup, Verdict::kNo, 1},
      {"7.1", "-Sg NAME: unknown directive", Exited(1, kConf + "error: package group 'fonts' was not found\n"),
       No::kNoGroup, Verdict::kNo, 1},
      {"7.1", "-Sg NAME: missing database", Exited(1, kMissingDb + "error: package group 'hello' was not found\n"),
       No::kNoGroup, Verdict::kFailed, 0},
      {"all", "-Sg GROUP", Exited(0, "", "sandbox-base kel-base\n"), No::kNoGroup, Verdict::kYes, 0},
      {"all", "-Si NAME: unknown directive", Exited(1, kConf + "error: package 'fonts' was not found\n"),
       No::kPackageNotFound, Verdict::kNo, 1},
      {"7.0 7.1", "-Si NAME: unknown keys", Exited(1, kUnknownKey + "error: package 'fonts' was not found\n"),
       No::kPackageNotFound, Verdict::kNo, 2},
      {"7.0 7.1", "-Si PACKAGE: unknown keys", Exited(0, kUnknownKey, "Repository      : extra\n"),
       No::kPackageNotFound, Verdict::kYes, 2},
      {"all", "-Si NAME: missing database", Exited(1, kMissingDb + "error: package 'hello' was not found\n"),
       No::kPackageNotFound, Verdict::kFailed, 0},
      {"all", "-Si NAME: unreadable database", Exited(1, kUnreadable + "error: package 'hello' was not found\n"),
       No::kPackageNotFound, Verdict::kFailed, 0},
      {"all", "-Qi NAME", Exited(1, "error: package 'nosuch' was not found\n"), No::kPackageNotFound, Verdict::kNo, 0},
      {"all", "-Ss NAME", Exited(1, ""), No::kSilent, Verdict::kNo, 0},
      {"all", "-Ss NAME: missing database", Exited(1, kMissingDb), No::kSilent, Verdict::kFailed, 0},
      {"all", "-Qe: unknown directive", Exited(0, kConf, "kel-base 1.0-1\n"), No::kSilent, Verdict::kYes, 1},
      {"6.0", "-Qe: DownloadUser", Exited(0, kDownloadUser, "kel-base 1.0-1\n"), No::kSilent, Verdict::kYes, 1},
      {"all", "-Qdtq, -Qmq, -Qu: none", Exited(1, ""), No::kSilent, Verdict::kNo, 0},
      {"all", "-Sl: missing database", Exited(0, kMissingDb, "core kel-base 1.0-1\n"), No::kNever, Verdict::kYes, 1},
      {"all", "-Sl: unreadable database", Exited(0, kUnreadable, "core kel-base 1.0-1\n"), No::kNever, Verdict::kFailed,
       0},
      {"7.0", "fakeroot -Sy as a user under DownloadUser",
       Exited(0, "error: restricting filesystem access failed because the landlock ruleset could not be applied!\n"),
       No::kNever, Verdict::kFailed, 0},
      {"7.1", "fakeroot -Sy as a user under DownloadUser",
       Exited(1,
              "error: restricting filesystem access failed because the Landlock ruleset could not be applied: "
              "Operation not permitted\nerror: switching to sandbox user 'alpm' failed!\n"),
       No::kNever, Verdict::kFailed, 0},
      {"1.14 1.16 1.18", "flatpak info ID", Exited(1, "error: org.no.Such/*unspecified*/*unspecified* not installed\n"),
       No::kFlatpakError, Verdict::kNo, 0},
      {"1.14 1.16 1.18", "flatpak info DISPLAY-NAME",
       Exited(1, "error: Invalid id PAINT: Names must contain at least 2 periods\n"), No::kFlatpakError, Verdict::kNo,
       0},
      {"all", "flatpak info ID: another error", Exited(1, "error: Could not open installation\n"), No::kFlatpakError,
       Verdict::kFailed, 0},
      {"1.14 1.16 1.18", "flatpak search NAME: none", Exited(0, "", "No matches found\n"), No::kNever, Verdict::kYes,
       0},
  };
  for (const auto& c : cases) {
    const Answer a = Judge("pacman", c.reply, c.no, false);
    EXPECT_EQ(a.verdict, c.verdict) << c.versions << ": " << c.question;
    EXPECT_EQ(a.notes.size(), c.notes) << c.versions << ": " << c.question;
  }
}

TEST(Format, Lines) {
  EXPECT_EQ(Format({}), "");
  EXPECT_EQ(Format({{"core", "linux", "6.6-1", "The Linux kernel", true, ""},
                    {"flatpak", "org.x.Y", "1.0", "", false, ""},
                    {"aur-mirror", "yay", "12", "AUR helper", false, ""},
                    {"extra", "nano", "7.2-1", "", true, "7.1-1"}}),
            "[core] linux 6.6-1 [installed]\n"
            "    The Linux kernel\n"
            "[flatpak] org.x.Y 1.0\n"
            "[aur-mirror] yay 12\n"
            "    AUR helper\n"
            "[extra] nano 7.2-1 [installed: 7.1-1]\n");
}

TEST(Format, InPiecesTheSameText) {
  std::string pacman;
  for (int i = 0; i < 5000; ++i) {
    pacman += "extra/pkg" + std::to_string(i) + " 1." + std::to_string(i) + (i % 3 ? "" : " [installed]") +
              "\n    \x1b[1mdescription\xff " + std::to_string(i) + "\n";
  }
  const Results many = ParsePacman(pacman);
  ASSERT_GT(Format(many).size(), 3u * 64 * 1024);
  for (const Results& results : {Results{}, Results(many.begin(), many.begin() + 1), many}) {
    for (bool colour : {false, true}) {
      std::ostringstream out;
      FormatTo(out, results, colour);
      EXPECT_EQ(out.str(), Format(results, colour)) << results.size() << " results, colour " << colour;
    }
  }
}

// Answers by command line, as the tools would give them.
class Answers : public run::Runner {
 public:
  explicit Answers(std::map<Words, std::string> answers) : answers_(std::move(answers)) {}
  run::Captured Capture(const std::string& program, const Words& args) override {
    Words command{program};
    command.insert(command.end(), args.begin(), args.end());
    run::Captured reply;
    reply.out = answers_.at(command);
    return reply;
  }
  run::Ran Run(const std::string&, const Words&) override { return {}; }
  run::Ran RunBar(const std::string&, const std::string&, const Words&) override { return {}; }

 private:
  std::map<Words, std::string> answers_;
};

// The hits point into what the tools said, short answers and long ones
// alike; the answers go with them wherever the search result goes.
TEST(Search, HitsOutliveTheToolsAnswers) {
  std::string long_answer;
  for (int i = 0; i < 4000; ++i) long_answer += "extra/long" + std::to_string(i) + " 1\n    Long one\n";
  for (const std::string& pacman : {std::string("core/a 1\n    A\n"), long_answer}) {
    Searched moved;
    {
      Answers answers({{{"pacman", "-Ss", "--", "a"}, pacman},
                       {{"flatpak", "search", "--", "a"}, "A\tApp\torg.a.A\t2\n"},
                       {{"flatpak", "list", "--app", "--columns=application"}, "org.a.A\n"}});
      moved = Search(answers, "a");
    }
    const Searched searched = std::move(moved);
    ASSERT_EQ(searched.results.size(), ParsePacman(pacman).size() + 1);
    EXPECT_EQ(Format(searched.results), Format(ParsePacman(pacman)) + "[flatpak] org.a.A 2 [installed]\n    App\n");
  }
}

}  // namespace
}  // namespace kel::query
