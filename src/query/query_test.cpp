#include "query/query.h"

#include <gtest/gtest.h>

namespace kel::query {

bool operator==(const Result& a, const Result& b) {
  return a.Source == b.Source && a.Name == b.Name && a.Version == b.Version && a.Desc == b.Desc &&
         a.Installed == b.Installed;
}

void PrintTo(const Result& r, std::ostream* os) {
  *os << "{" << r.Source << ", " << r.Name << ", " << r.Version << ", \"" << r.Desc << "\", "
      << (r.Installed ? "installed" : "-") << "}";
}

namespace {

using Results = std::vector<Result>;

struct Case {
  const char* what;
  std::string text;
  Results want;
};

TEST(ParsePacman, Cases) {
  const Case cases[] = {
      {"header and description", "core/linux 6.6.1-1\n    The Linux kernel\n",
       {{"core", "linux", "6.6.1-1", "The Linux kernel", false}}},
      {"header last, no line feed", "core/a 1", {{"core", "a", "1", "", false}}},
      {"header last, with line feed", "core/a 1\n", {{"core", "a", "1", "", false}}},
      {"two headers in a row", "core/a 1\ncore/b 2\n  B\n",
       {{"core", "a", "1", "", false}, {"core", "b", "2", "B", false}}},
      {"one field after the slash: no hit, its description skipped", "core/a\n    A\nextra/b 2\n",
       {{"extra", "b", "2", "", false}}},
      {"blank description consumed", "core/a 1\n     \ncore/b 2\n",
       {{"core", "a", "1", "", false}, {"core", "b", "2", "", false}}},
      {"tab-indented description", "core/a 1\n\tTabbed \r\n", {{"core", "a", "1", "Tabbed", false}}},
      {"installed with a version after a colon", "extra/a 2-1 (grp) [installed: 1-1]\n",
       {{"extra", "a", "2-1", "", true}}},
      {"plain installed mark after a group", "extra/a 2-1 (grp) [installed]\n", {{"extra", "a", "2-1", "", true}}},
      {"same package in two repositories", "core/a 1\nextra/a 2\n",
       {{"core", "a", "1", "", false}, {"extra", "a", "2", "", false}}},
      {"line starting with a space is no header", " x/a 1\n", {}},
      {"source kept untrimmed", "my repo /a 1\n", {{"my repo ", "a", "1", "", false}}},
      {"no slash", "linux 6.6\n", {}},
      {"indented line without header", "    stray\n", {}},
      {"source up to the first slash", "aur-mirror/pkg/x 1\n", {{"aur-mirror", "pkg/x", "1", "", false}}},
      {"carriage return kept in fields", "core/a 1\r\n", {{"core", "a", "1", "", false}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePacman(c.text), c.want) << c.what;
}

TEST(ParseFlatpak, Cases) {
  const Case cases[] = {
      {"four columns", "Firefox\tWeb browser\torg.mozilla.firefox\t121.0\n",
       {{"flatpak", "org.mozilla.firefox", "121.0", "Web browser", false}}},
      {"extra columns ignored, columns trimmed", "X\t  desc \t id.A \t 1 \tstable\tflathub\n",
       {{"flatpak", "id.A", "1", "desc", false}}},
      {"three columns skipped", "a\tb\tc\n", {}},
      {"empty third column", "a\tb\t\t1\n", {{"flatpak", "", "1", "b", false}}},
      {"adjacent tabs give empty columns", "\t\t\t\n", {{"flatpak", "", "", "", false}}},
      {"empty lines and a last line without line feed", "\n\nA\tB\tC.d\t2", {{"flatpak", "C.d", "2", "B", false}}},
      {"no text", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFlatpak(c.text), c.want) << c.what;
}

TEST(Format, Lines) {
  EXPECT_EQ(Format({}), "no results\n");
  EXPECT_EQ(Format({{"core", "linux", "6.6-1", "The Linux kernel", true},
                    {"flatpak", "org.x.Y", "1.0", "", false},
                    {"aur-mirror", "yay", "12", "AUR helper", false}}),
            "[core] linux 6.6-1 [installed]\n"
            "    The Linux kernel\n"
            "[flatpak] org.x.Y 1.0\n"
            "[aur-mirror] yay 12\n"
            "    AUR helper\n");
}

}  // namespace
}  // namespace kel::query
