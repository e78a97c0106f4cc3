// The audit of pacman's configuration that runs before install and update:
// AUR builds must come only from the signed [aur-mirror] repository.
#pragma once

#include <ctime>
#include <string>

#include "report/report.h"
#include "run/run.h"

namespace kel::preflight {

// Reads the pacman configuration at path, with the files its Include lines
// name, as pacman reads it, and writes a warning to err when [aur-mirror]
// does not demand package signatures, when it comes before an official
// repository that it could shadow, and for every repository that looks
// like a public AUR binary source. Silent when the file cannot be read to
// its end; an included file that cannot be read is left out.
void SigLevelCheck(const std::string& path, report::Reporter& report);

// Whether pacman colours its output: Color in the options of the pacman
// configuration at path, read as SigLevelCheck reads it.
bool WantsColour(const std::string& path);

// Where pacman keeps its databases: the DBPath of the configuration at
// path, else var/lib/pacman under its RootDir, else /var/lib/pacman.
std::string PacmanDBPath(const std::string& path);

// The RootDir of the configuration at path, else "/".
std::string PacmanRootDir(const std::string& path);

// The GPGDir of the configuration at path, else /etc/pacman.d/gnupg.
std::string PacmanGPGDir(const std::string& path);

// Asks gpg about the [aur-mirror] signing key in pacman's keyring at
// gpgdir and warns when the keyring lacks it, when pacman's master key has
// not signed it locally (pacman-key --lsign-key), when it is revoked, has
// expired or expires within 30 days of now. Silent when gpg is missing.
void MirrorKeyCheck(run::Runner& runner, const std::string& gpgdir, const std::string& fingerprint, std::time_t now,
                    report::Reporter& report);

// kel always audits pacman's own configuration, wherever it runs.
inline constexpr const char* kPacmanConf = "/etc/pacman.conf";

}  // namespace kel::preflight
