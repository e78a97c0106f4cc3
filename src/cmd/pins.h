// The mirror command's side of the AUR: the pins that add writes, the build
// files that show prints, review and its approval, and the drift that check
// finds. Private to cmd/.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "aur/aur.h"
#include "cmd/cmd.h"
#include "mirror/mirror.h"

namespace kel::cmd {

// The AUR as one mirror command sees it: the packages it asked about, the
// clones it brought up to date and the heads it found there.
class AurView {
 public:
  explicit AurView(Context& ctx);

  // Whether the settings name an AUR at all (aur_url is not "off").
  bool Enabled() const { return enabled_; }
  // Asks the RPC about names and brings the clone of each of their bases
  // up to the AUR's head; reports the first failure and returns 1.
  std::optional<ExitStatus> Look(const std::vector<std::string>& names);
  const aur::Package* Package(const std::string& name) const { return aur::Lookup(found_, name); }
  // The head of the base of a package that Look found.
  const aur::Commit* Head(const std::string& name) const;
  // What add pins for a package that Look found.
  mirror::Pin PinOf(const std::string& name) const;
  aur::Repos& Repos() { return repos_; }
  std::size_t Requests() const { return found_.requests; }

 private:
  Context& ctx_;
  bool enabled_;
  aur::Where where_;
  aur::Repos repos_;
  aur::Found found_;
  std::unordered_map<std::string, aur::Commit> heads_;  // by base
};

// "off" in aur_url: kel writes no pins and asks the AUR nothing.
inline constexpr std::string_view kAurOff = "off";

// The header and build files of each package to add, at the commit that add
// would pin, after show's list.
std::optional<ExitStatus> ShowBuildFiles(Context& ctx, AurView& aur, const std::vector<std::string>& names);

// One line a name: the pin that add wrote.
std::string PinnedListing(const std::vector<std::string>& names, const mirror::Pins& pins);

// kel mirror review [--approve] NAME...
ExitStatus MirrorReview(Context& ctx, const std::vector<std::string>& names);

// What check finds of the pins: entries not pinned where pins are asked
// for, and, with the AUR, what moved since approval. Adds problems; the
// status is returned when the AUR could not be asked.
std::optional<ExitStatus> CheckPins(Context& ctx, mirror::Allowlist& allowlist, std::vector<mirror::Problem>& problems);

}  // namespace kel::cmd
