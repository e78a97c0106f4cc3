/*
 * Asks gpg for a colon listing, with signatures, of the [aur-mirror] key in pacman's keyring
 * without writing to it. The listing is reduced to a KeyState for the first primary key it shows.
 * From that state at most one warning about revocation or expiry is written through report, plus
 * one when no local signature from another key is found, or a single warning when the key is
 * absent. Nothing is written when gpg is missing or its run was stopped.
 */
#include <optional>
#include <string_view>
#include <vector>

#include "preflight/preflight.h"
#include "text/text.h"

namespace kel::preflight {

namespace {

// Thirty days in seconds: 30 × 86,400 = 2,592,000.
constexpr std::time_t kSoon = 30 * 24 * 60 * 60;

// What gpg's colon listing tells about the primary key.
struct KeyState {
  bool found = false;
  bool revoked = false;
  std::time_t expires = 0;  // 0 for never
  // Set only by a local certification from a key other than this one.
  bool locally_signed = false;
};

// Walks the colon records. "pub" opens the primary key and "sub" ends it, so "rev" and "sig"
// records after a subkey are not counted. Field 2 holds validity ("r" for revoked), field 5 the
// key id, field 7 the expiry in epoch seconds, and field 11 the signature class, such as "13l".
KeyState ReadListing(std::string_view listing) {
  KeyState key;
  std::string keyid;
  bool in_primary = false;
  for (std::string_view line : text::SplitViews(listing, '\n')) {
    const std::vector<std::string_view> f = text::SplitViews(line, ':');
    if (f.empty()) continue;
    if (f[0] == "pub") {
      // Only the first key matched counts.
      if (key.found) break;
      key.found = in_primary = true;
      key.revoked = f.size() > 1 && f[1] == "r";
      // The primary key id, compared below against each signer to skip self-signatures.
      keyid = f.size() > 4 ? std::string(f[4]) : "";
      // An empty field leaves 0, meaning no expiry. Text that is not a number also parses as 0.
      if (f.size() > 6 && !f[6].empty()) key.expires = std::strtoll(std::string(f[6]).c_str(), nullptr, 10);
    } else if (f[0] == "sub") {
      in_primary = false;
    } else if (f[0] == "rev" && in_primary) {
      key.revoked = true;
    } else if (f[0] == "sig" && in_primary && f.size() > 10) {
      // A signature of class 10 to 13 marked local ("l"), made by another key.
      const std::string_view cls = f[10];
      // "10l" and "13l" pass; "13x" fails the final-letter test. A signature whose issuer id in
      // field 5 equals the key's own id is skipped.
      if (cls.size() == 3 && cls.starts_with('1') && cls.ends_with('l') && f[4] != keyid) key.locally_signed = true;
    }
  }
  return key;
}

std::string Date(std::time_t when) {
  std::tm tm{};
  ::gmtime_r(&when, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  return date;
}

}  // namespace

void MirrorKeyCheck(run::Runner& runner, const std::string& gpgdir, const std::string& fingerprint, std::time_t now,
                    report::Reporter& report) {
  // Read-only: no lock, no trust database, so that a user who may not
  // write pacman's keyring can still read it.
  const run::Captured listing = runner.Capture(
      "gpg", {"--homedir", gpgdir, "--batch", "--no-tty", "--lock-never", "--no-auto-check-trustdb", "--trust-model",
              "always", "--with-colons", "--fixed-list-mode", "--list-sigs", "--", fingerprint});
  // With gpg absent or interrupted there is no listing to judge, so no warning is given.
  if (listing.not_found || listing.Stopped()) return;
  const std::string key = "the [aur-mirror] key " + fingerprint;
  const KeyState state = ReadListing(listing.out);
  // Only the captured output is read; a key gpg does not list leaves found false.
  if (!state.found) {
    report.Warning(key + " is not in pacman's keyring " + gpgdir + "",
                   "Import and trust it: sudo pacman-key --recv-keys " + fingerprint +
                       " && sudo pacman-key --lsign-key " + fingerprint);
    return;
  }
  // Only the first of revoked, expired and expiring soon is reported. The local-signature check
  // below is independent, so one key can draw two warnings.
  if (state.revoked) {
    report.Warning(key + " is revoked", "Packages it signed are refused; ask the mirror for its new key.");
  } else if (state.expires != 0 && state.expires <= now) {
    report.Warning(key + " expired on " + Date(state.expires) + "",
                   "Packages it signed are refused; ask the mirror to extend it, then sudo pacman-key --refresh-keys.");
  } else if (state.expires != 0 && state.expires - now <= kSoon) {
    report.Warning(key + " expires on " + Date(state.expires) + "",
                   "Ask the mirror to extend it before then, and refresh it with sudo pacman-key --refresh-keys.");
  }
  if (!state.locally_signed) {
    report.Warning(key + " is not locally signed, so pacman does not trust it",
                   "Trust it: sudo pacman-key --lsign-key " + fingerprint);
  }
}

}  // namespace kel::preflight
