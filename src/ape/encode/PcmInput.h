#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ape/format/PcmFormat.h"

namespace audiodec {

// Where the streaming encoder takes its PCM from, front to back: a WAV stream, a FLAC decoder,
// memory. Failures are reported as -1; the input itself knows why.
class PcmInput {
  public:
    virtual ~PcmInput() = default;

    virtual PcmFormat Format() const = 0;
    // The WAV header to store (everything before the audio data); empty: the encoder makes a
    // canonical one for the PCM it takes.
    virtual const std::vector<uint8_t>& WavHeader() const = 0;
    // The blocks the input's header says it holds, -1 when it does not say; it may end sooner.
    virtual int64_t StatedBlocks() const = 0;
    // The blocks it will deliver as far as can be known before reading them (a file's header
    // bounded by the file's size), -1 when unknown.
    virtual int64_t ExpectedBlocks() const { return StatedBlocks(); }
    // Up to `blocks` whole blocks into destination: the number delivered (fewer only at the end),
    // 0 at the end, -1 on failure.
    virtual int64_t ReadBlocks(uint8_t* destination, size_t blocks) = 0;
    // After the last block: up to `capacity` of the bytes that followed the audio (a partial last
    // block first), 0 once there are no more, -1 on failure.
    virtual int64_t ReadTrailer(uint8_t* destination, size_t capacity) = 0;
};

}  // namespace audiodec
