#pragma once

#include <cstdint>

namespace audiodec {

// Turns one channel's residuals back into its values. Both classes are built from
// (compressionLevel, fileVersion) and throw CodecError(ERR_UNSUPPORTED) for a level they do not
// support.
class IPredictorDecompress {
  public:
    virtual ~IPredictorDecompress() = default;
    // paired is the other channel's value (only the 3950-and-later class uses it).
    virtual int32_t RestoreValue(int32_t residual, int32_t paired) = 0;
    // Starts a frame: filters, windows and weights back to their starting values. Always 0.
    virtual int32_t ResetState() = 0;
};

}  // namespace audiodec
