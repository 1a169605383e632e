#pragma once

#include <cstdint>

#include "ape/dsp/CpuLevel.h"
#include "ape/tag/ExactAudioEnd.h"
#include "io/CIO.h"

namespace audiodec {

// The exact end of the audio data of an APE file, found by decoding its last frame with a frame
// decoder of its own (the file's open decoder keeps its position): where that frame's data ends,
// plus the WAV trailer. One frame of work, done only when asked.
class LastFrameAudioEnd final : public ExactAudioEnd {
  public:
    // Borrows `io`, the opened file, which must outlive this object; reads it and puts its
    // position back.
    LastFrameAudioEnd(CIO* io, CpuLevel level) : io_(io), level_(level) {}

    // ERR_BAD_CHECKSUM when the last frame fails its check (its end is then unknown), ERR_DAMAGED
    // for a header this decoder refuses or an empty last frame, or the decoder's own cause.
    ErrorCode Find(int64_t* end) override;

  private:
    CIO* io_;
    CpuLevel level_;
};

}  // namespace audiodec
