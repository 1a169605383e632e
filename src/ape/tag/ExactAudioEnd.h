#pragma once

#include <cstdint>

#include "engine/ErrorCode.h"

namespace audiodec {

// Where the audio data ends when the header does not store it (files before version 3980): the
// end of the last frame, which only decoding that frame finds, plus the WAV trailer. The tag
// code cannot decode; whoever can hands the store one of these, and editing asks it before it
// cuts.
class ExactAudioEnd {
  public:
    virtual ~ExactAudioEnd() = default;
    // ERR_SUCCESS with the file offset in *end; otherwise why it cannot be known (ERR_BAD_CHECKSUM
    // for a last frame that fails its check, ERR_DAMAGED, ERR_READ_FAILED, ERR_OUT_OF_MEMORY).
    virtual ErrorCode Find(int64_t* end) = 0;
};

}  // namespace audiodec
