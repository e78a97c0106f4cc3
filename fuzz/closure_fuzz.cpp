// The check of the resolver's output: the input is what `aur depends -n`
// prints. The closure is every field between line feeds and tabs, each a
// valid package name, sorted without duplicates, and the needs are the first
// two fields of every line that has two or more, unless they are one name,
// sorted without duplicates; a field that is no package name fails the
// whole closure with the name check's message.
#include <algorithm>
#include <set>
#include <string>

#include "error/error.h"
#include "fuzz.h"
#include "mirror/mirror.h"
#include "validate/validate.h"

namespace {

using kel::Words;

class Resolver : public kel::run::Runner {
 public:
  explicit Resolver(std::string output) : output_(std::move(output)) {}
  kel::run::Captured Capture(const std::string& program, const Words& args) override {
    KEL_CHECK(program == "aur" && args == Words({"depends", "-n", "--", "foo", "bar"}), program);
    ++calls;
    kel::run::Captured captured;
    captured.out = output_;
    return captured;
  }
  kel::run::Ran Run(const std::string& program, const Words&) override { kel::fuzz::Fail("Run called", program); }
  kel::run::Ran RunBar(const std::string&, const std::string& program, const Words&) override {
    kel::fuzz::Fail("RunBar called", program);
  }
  int calls = 0;

 private:
  std::string output_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output(kel::fuzz::Bytes(data, size));
  Resolver resolver(output);
  const auto closure = kel::mirror::Closure(resolver, {"aur", "depends", "-n"}, {"foo", "bar"});
  KEL_CHECK(resolver.calls == 1, output);

  std::set<std::string> fields;
  std::set<kel::mirror::Need> needs;
  std::string first_bad;
  for (const std::string& line : kel::text::Split(output, '\n')) {
    Words on_line;
    for (const std::string& piece : kel::text::Split(line, '\t')) {
      const std::string field(kel::text::Trim(piece));
      if (field.empty()) continue;
      if (first_bad.empty() && kel::validate::PkgName(field)) first_bad = field;
      fields.insert(field);
      on_line.push_back(field);
    }
    if (on_line.size() >= 2 && on_line[0] != on_line[1]) needs.emplace(on_line[0], on_line[1]);
  }
  if (!first_bad.empty()) {
    KEL_CHECK(closure.err && closure.names.empty() && closure.needs.empty(), output);
    KEL_CHECK(closure.err->message == "resolver returned " + kel::validate::PkgName(first_bad)->message,
              closure.err->message);
    // The field reaches the terminal only through %q.
    for (unsigned char c : closure.err->message) KEL_CHECK(c >= 0x20 && c != 0x7f, closure.err->message);
    return 0;
  }
  KEL_CHECK(!closure.err, closure.err->message);
  KEL_CHECK(closure.names == Words(fields.begin(), fields.end()), output);
  KEL_CHECK(closure.needs == std::vector<kel::mirror::Need>(needs.begin(), needs.end()), output);
  for (const std::string& name : closure.names) KEL_CHECK(name.find_first_of(" \t\r\n") == std::string::npos, name);
  return 0;
}
