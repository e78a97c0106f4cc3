// The AUR as kel reads it: its RPC interface for what a package is now
// (base, maintainer, last change), and the git repositories of the package
// bases for what was reviewed, kept as bare clones in kel's cache and
// fetched incrementally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "error/error.h"
#include "run/run.h"
#include "text/text.h"

namespace kel::aur {

// The AUR's address (the base of /rpc/v5/info and of BASE.git) and how
// long one request may take.
struct Where {
  std::string url;
  long timeout_seconds = 30;
};

// One package as the RPC describes it now.
struct Package {
  std::string name;
  std::string base;
  std::string maintainer;  // empty when orphaned
  std::int64_t last_modified = 0;
  Words depends;
};

// What one info call found: the packages the AUR knows, in the order of the
// names asked for, and how many requests it took.
struct Found {
  std::vector<Package> packages;
  std::unordered_map<std::string, std::size_t> index;  // by name
  std::size_t requests = 0;
};

// The names the RPC is asked about per request: the AUR's own limit on a
// request's length is well above what 100 package names take.
inline constexpr std::size_t kNamesPerRequest = 100;

// The AUR's answers about names, one request per kNamesPerRequest names.
// Names it does not know are absent from the result. Every failure
// (network, time limit, HTTP status, an answer too large or not the RPC's
// JSON, a base that is no package name) is an error naming the request.
error::Outcome<Found> Info(const Where& where, const Words& names);

// The package of name among found, or none.
const Package* Lookup(const Found& found, const std::string& name);

// A commit of a package base, as its repository has it.
struct Commit {
  std::string id;         // 40 hex digits
  std::int64_t time = 0;  // committer date, seconds since the epoch
};

// Whether text is a full commit id: 40 lower-case hex digits.
bool IsCommitId(const std::string& text);

// The bare clones of package bases under dir, through the git program.
class Repos {
 public:
  Repos(run::Runner& runner, Where where, std::string dir)
      : runner_(runner), where_(std::move(where)), dir_(std::move(dir)) {}

  // Brings the clone of base up to the AUR's head: clones it when there is
  // none, else fetches what is new, but only when the AUR says the base
  // changed after the last fetch (last_modified from the RPC; 0 to fetch).
  error::Err Update(const std::string& base, std::int64_t last_modified);
  // The AUR's head of base as last fetched.
  error::Outcome<Commit> Head(const std::string& base);
  // commit of base with its date; an error when the clone lacks it.
  error::Outcome<Commit> At(const std::string& base, const std::string& commit);
  // Whether commit is in the history of the head; an error when it is not
  // (a forced push dropped it) or the clone does not know it.
  error::Err InHistory(const std::string& base, const std::string& commit);
  // The head of the clone as last fetched, read from its refs without
  // running git; "" when there is no clone.
  std::string KnownHead(const std::string& base) const;
  // How many commits the head has after from.
  error::Outcome<std::size_t> Count(const std::string& base, const std::string& from);
  // The commits after from up to the head, one a line, newest first.
  error::Outcome<std::string> Log(const std::string& base, const std::string& from);
  error::Outcome<std::string> Diff(const std::string& base, const std::string& from, const std::string& to);
  // The paths of the files at commit, sorted.
  error::Outcome<Words> Files(const std::string& base, const std::string& commit);
  error::Outcome<std::string> Read(const std::string& base, const std::string& commit, const std::string& path);
  // How many git fetches (clones included) Update made.
  std::size_t Fetches() const { return fetches_; }

 private:
  error::Outcome<std::string> Git(const std::string& base, const std::string& what, const Words& args);
  std::string Dir(const std::string& base) const;

  run::Runner& runner_;
  Where where_;
  std::string dir_;
  std::size_t fetches_ = 0;
};

// The install scriptlets that a base's .SRCINFO names, once each, sorted.
Words Scriptlets(const std::string& srcinfo);

}  // namespace kel::aur
