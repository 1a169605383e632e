#pragma once

#include <stdexcept>
#include <string>

namespace audiodec {

// Raised inside the encoder for input it refuses or cannot represent; EncodeApe turns it into an
// error result with this message.
class EncodeError : public std::runtime_error {
  public:
    explicit EncodeError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace audiodec
