// Name checks for everything kel places on an outside command line or in the
// allowlist: pacman package names and flatpak application ids.
#pragma once

#include <string_view>

#include "error/error.h"
#include "text/text.h"

namespace kel::validate {

// Whether every byte of a non-empty name is one that the check below of the
// same name allows: the test alone, for callers that word their own error.
bool IsPkgName(std::string_view name);
bool IsFlatpakID(std::string_view id);

// A pacman package name: lower-case ASCII letters, digits and @._+-.
error::Err PkgName(std::string_view name);

// A package name as pacman itself reports it: ASCII letters of either case,
// digits and @._+-, not starting with - or . (makepkg and pacman accept
// upper case; only what the user types is held to lower case).
error::Err InstalledPkgName(std::string_view name);

// A flatpak application id: ASCII letters, digits and ._-.
error::Err FlatpakID(std::string_view id);

// A name given to install or remove: either of the two above.
error::Err Target(std::string_view name);

// A container image reference, NAME[:TAG][@sha256:<64 hex digits>], where
// NAME is [REGISTRY[:PORT]/]PATH as docker and podman read it: nothing in it
// can be taken for an option, and it holds no white space or control.
bool ImageReference(std::string_view image);

}  // namespace kel::validate
