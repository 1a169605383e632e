#pragma once

#include <cstddef>
#include <cstdint>

#include "input/PcmSource.h"

namespace audiodec::cli {

// Where decoded PCM goes, in order: a WAV or raw writer, a FLAC encoder, a checksum.
class PcmSink {
  public:
    virtual ~PcmSink() = default;
    // False stops the decode; the sink keeps the reason.
    virtual bool Put(const uint8_t* data, size_t bytes, const PcmFormat& format) = 0;
};

}  // namespace audiodec::cli
