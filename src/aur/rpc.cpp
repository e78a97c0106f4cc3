/*
 * Asks the AUR RPC's info endpoint about package names over HTTP and turns its JSON answers into
 * Packages. libcurl is loaded through dlopen on the first request and kept for the rest of the
 * process. Get builds one URL for each batch of names and fetches it under size, time and protocol
 * limits, and Read and PackageOf check the answer and take the fields apart. Info sends the
 * batches in turn, stops at the first that fails, then puts the packages found into the order of
 * the names asked for, with an index that Lookup uses.
 */
#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "aur/aur.h"
#include "buildinfo.h"
#include "validate/validate.h"

namespace kel::aur {

namespace {

// An RPC answer for 100 packages takes a few hundred KiB; more than this is
// no answer of the AUR's.
constexpr std::size_t kMaxAnswer = 16 << 20;

// The answer as it arrives; too_large marks that a chunk was refused because it would have passed
// kMaxAnswer.
struct Body {
  std::string text;
  bool too_large = false;
};

// libcurl's write callback. It returns 0 instead of n to refuse a chunk, which makes curl abort
// the transfer. With kMaxAnswer - 10 bytes held, a 20-byte chunk is refused whole.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  Body& body = *static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body.text.size() + n > kMaxAnswer) {
    body.too_large = true;
    return 0;
  }
  body.text.append(data, n);
  return n;
}

// libcurl, loaded at the first request: linked in, it and the thirty
// libraries it needs would be loaded at every start of kel, which then
// takes several times as long, for every command.
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  char* (*easy_escape)(CURL*, const char*, int);
  void (*free)(void*);
  const char* (*easy_strerror)(CURLcode);
};

// Fills into with the symbol cast to into's own pointer type; false when the library has no such
// symbol.
template <typename F>
bool Bind(void* library, const char* name, F& into) {
  into = reinterpret_cast<F>(::dlsym(library, name));
  return into != nullptr;
}

// The library, or why it could not be loaded.
const Curl* LoadCurl(std::string& why) {
  // The table and the failure message are shared by every call; call_once loads at most once even
  // across threads, and a failure is kept, so later calls fail the same way without trying again.
  static Curl curl;
  static std::string failed;
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef KEL_STATIC_LIBC
    // A fully static kel has no dynamic loader that could map libcurl and
    // the C library it needs: loading it anyway crashes.
    failed =
        "this kel is linked statically and cannot load libcurl; set aur_url = off, or use a kel built "
        "without KEL_STATIC";
#else
    // RTLD_NOW resolves every symbol at load time, so an incomplete library fails here and not in
    // the middle of a request.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* reason = ::dlerror();
      failed = "cannot load libcurl (install curl): " + std::string(reason ? reason : "not found");
      return;
    }
    const bool all =
        Bind(library, "curl_global_init", curl.global_init) && Bind(library, "curl_easy_init", curl.easy_init) &&
        Bind(library, "curl_easy_setopt", curl.easy_setopt) && Bind(library, "curl_easy_perform", curl.easy_perform) &&
        Bind(library, "curl_easy_getinfo", curl.easy_getinfo) &&
        Bind(library, "curl_easy_cleanup", curl.easy_cleanup) && Bind(library, "curl_easy_escape", curl.easy_escape) &&
        Bind(library, "curl_free", curl.free) && Bind(library, "curl_easy_strerror", curl.easy_strerror);
    if (!all) {
      failed = "libcurl.so.4 lacks a function kel needs";
      return;
    }
    // Runs once, before any easy handle is made; its result is not checked.
    curl.global_init(CURL_GLOBAL_DEFAULT);
#endif
  });
  // why is set to "" when the library loaded.
  why = failed;
  return failed.empty() ? &curl : nullptr;
}

// Owns one easy handle and frees it when destroyed; copies are deleted so it is freed once. handle
// is null when easy_init failed, which Get checks.
struct Easy {
  explicit Easy(const Curl& curl) : curl(curl), handle(curl.easy_init()) {}
  ~Easy() {
    if (handle) curl.easy_cleanup(handle);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
  const Curl& curl;
  CURL* handle;
};

// The names of a request as its error names them.
std::string Asked(const Words& names) {
  // Shows at most three names: a, b, c, d, e gives "a, b, c and 2 more".
  constexpr std::size_t kShown = 3;
  std::string shown;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) shown += (i ? ", " : "") + names[i];
  if (names.size() > kShown) shown += " and " + std::to_string(names.size() - kShown) + " more";
  return shown;
}

std::string Escaped(const Easy& easy, const std::string& word) {
  // The word is percent-encoded; a null result becomes "".
  char* escaped = easy.curl.easy_escape(easy.handle, word.c_str(), static_cast<int>(word.size()));
  std::string out = escaped ? escaped : "";
  easy.curl.free(escaped);
  return out;
}

// Each name is an arg[] parameter with its brackets encoded: base "u/" and names x, y give
// "u/rpc/v5/info?arg%5B%5D=x&arg%5B%5D=y".
std::string InfoUrl(const Easy& curl, const std::string& base, const Words& names) {
  std::string url = base;
  while (url.ends_with('/')) url.pop_back();
  url += "/rpc/v5/info";
  for (std::size_t i = 0; i < names.size(); ++i)
    url += (i ? "&" : "?") + std::string("arg%5B%5D=") + Escaped(curl, names[i]);
  return url;
}

error::Outcome<std::string> Get(const Where& where, const Words& names) {
  std::string why;
  const Curl* lib = LoadCurl(why);
  if (!lib) return {{}, error::Error{why}};
  Easy easy(*lib);
  CURL* curl = easy.handle;
  if (!curl) return {{}, error::Error{"cannot start an HTTP request"}};
  // The result of each setopt is not checked.
  const auto set = [&](CURLoption option, auto value) { lib->easy_setopt(curl, option, value); };
  const std::string url = InfoUrl(easy, where.url, names);
  Body body;
  // curl writes a reason here when the transfer fails; it stays empty otherwise.
  char reason[CURL_ERROR_SIZE] = "";
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 5L);
  set(CURLOPT_TIMEOUT, where.timeout_seconds);
  set(CURLOPT_CONNECTTIMEOUT, where.timeout_seconds);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_USERAGENT, "kel/" KEL_VERSION);
  set(CURLOPT_ERRORBUFFER, reason);
  set(CURLOPT_WRITEFUNCTION, Collect);
  set(CURLOPT_WRITEDATA, &body);
  // The options allow only http and https, redirects only to https and at most five of them, and
  // bound both the connection and the whole transfer by timeout_seconds.
  const CURLcode code = lib->easy_perform(curl);
  // Checked before the curl code, since the abort in Collect also makes the transfer fail.
  if (body.too_large) return {{}, error::Error{"answer larger than " + std::to_string(kMaxAnswer >> 20) + " MiB"}};
  if (code != CURLE_OK) {
    return {{}, error::Error{text::LowerInitial(reason[0] ? reason : lib->easy_strerror(code))}};
  }
  long status = 0;
  // status stays 0 when curl has no response code, which gives "HTTP status 0".
  lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return {{}, error::Error{"HTTP status " + std::to_string(status)}};
  return {std::move(body.text), std::nullopt};
}

using Json = nlohmann::json;

// "" when the key is absent or its value is not a string.
std::string StringOf(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// One result of the RPC; the error says what in it is not as the RPC
// writes it.
error::Err PackageOf(const Json& result, Package& package) {
  if (!result.is_object()) return error::Error{"a result is not an object"};
  package.name = StringOf(result, "Name");
  package.base = StringOf(result, "PackageBase");
  // A name or base is used in paths and URLs: it must be a package name.
  for (const std::string* word : {&package.name, &package.base}) {
    // Name and base both go through validate::PkgName; the first one refused ends this result with
    // its message.
    if (error::Err bad = validate::PkgName(*word)) return error::Error{"result " + bad->message};
  }
  const auto maintainer = result.find("Maintainer");
  // An absent or null Maintainer leaves it empty, as for an orphan; any other type that is not a
  // string is an error.
  if (maintainer != result.end() && !maintainer->is_null() && !maintainer->is_string()) {
    return error::Error{package.name + ": Maintainer is not a string"};
  }
  package.maintainer = StringOf(result, "Maintainer");
  const auto modified = result.find("LastModified");
  // LastModified stays 0 when absent or not an integer, and Repos::Update then fetches without
  // comparing times.
  if (modified != result.end() && modified->is_number_integer()) package.last_modified = modified->get<std::int64_t>();
  const auto depends = result.find("Depends");
  // Entries of Depends that are not strings are skipped.
  if (depends != result.end() && depends->is_array()) {
    for (const Json& d : *depends) {
      if (d.is_string()) package.depends.push_back(d.get<std::string>());
    }
  }
  return std::nullopt;
}

error::Err Read(const std::string& answer, std::vector<Package>& packages) {
  // Parses without exceptions: malformed text yields a discarded value instead of a throw.
  const Json json = Json::parse(answer, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return error::Error{"the answer is not JSON of the RPC"};
  if (StringOf(json, "type") == "error")
    return error::Error{"the AUR says: " + text::EscapeControls(StringOf(json, "error"))};
  const auto results = json.find("results");
  if (results == json.end() || !results->is_array()) return error::Error{"the answer has no list of results"};
  for (const Json& result : *results) {
    Package package;
    // One bad result fails the whole answer.
    if (error::Err bad = PackageOf(result, package)) return bad;
    packages.push_back(std::move(package));
  }
  return std::nullopt;
}

}  // namespace

error::Outcome<Found> Info(const Where& where, const Words& names) {
  Found found;
  std::unordered_map<std::string, Package> by_name;
  // 250 names make three requests, of 100, 100 and 50 names.
  for (std::size_t at = 0; at < names.size(); at += kNamesPerRequest) {
    const Words batch(names.begin() + static_cast<std::ptrdiff_t>(at),
                      names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), at + kNamesPerRequest)));
    ++found.requests;
    error::Outcome<std::string> answer = Get(where, batch);
    std::vector<Package> packages;
    // A failed request and an answer that cannot be read take the same path, and both carry the
    // batch's names and the AUR's address.
    error::Err err = answer.err ? answer.err : Read(answer.value, packages);
    if (err) return {{}, error::Error{"AUR info for " + Asked(batch) + " from " + where.url + ": " + err->message}};
    // emplace keeps the first package when a name comes back twice.
    for (Package& p : packages) by_name.emplace(p.name, std::move(p));
  }
  // A name asked for twice gives one entry, because its package is erased from by_name the first
  // time it is found.
  for (const std::string& name : names) {
    auto it = by_name.find(name);
    if (it == by_name.end()) continue;
    found.index.emplace(name, found.packages.size());
    found.packages.push_back(std::move(it->second));
    by_name.erase(it);
  }
  return {std::move(found), std::nullopt};
}

// The pointer points into found.packages and stays valid only while found is alive and unchanged.
const Package* Lookup(const Found& found, const std::string& name) {
  const auto it = found.index.find(name);
  return it == found.index.end() ? nullptr : &found.packages[it->second];
}

}  // namespace kel::aur
