// What an Allowlist holds once it has read its file, for the module's own
// sources.
#pragma once

#include <string>

#include "error/error.h"
#include "mirror/atomic_write.h"
#include "mirror/mirror.h"
#include "mirror/reader.h"

namespace kel::mirror {

struct Allowlist::State {
  error::Err err;
  bool missing = false;
  bool invalid = false;
  std::string text;
  Identity identity;
  Reading reading;
};

}  // namespace kel::mirror
