// The error value of every operation that can fail: a message ready to
// print after the caller's prefix, and a result paired with it.
#pragma once

#include <optional>
#include <string>

namespace kel::error {

// An error carries one message, ready to print after a caller's prefix.
struct Error {
  std::string message;
};

// No value means success.
using Err = std::optional<Error>;

// A result together with the error that may have cut it short.
template <typename T>
struct Outcome {
  T value{};
  Err err;
};

}  // namespace kel::error
