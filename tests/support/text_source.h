// A text in memory as the bytes of an outside program, for tests of what
// reads a child's output through a ByteSource.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "io/io.h"

namespace kel::testing {

// The bytes of text, which must outlive the source.
class TextSource : public io::ByteSource {
 public:
  explicit TextSource(std::string_view text) : rest_(text) {}
  std::size_t Read(char* buf, std::size_t n) override {
    n = std::min(n, rest_.size());
    if (n == 0) return 0;
    std::memcpy(buf, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

}  // namespace kel::testing
