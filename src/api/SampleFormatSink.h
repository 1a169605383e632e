#pragma once

#include <cstdint>

#include "ape/decode/PcmSink.h"
#include "ape/format/PcmFormat.h"
#include "engine/SampleFormat.h"

namespace audiodec {

// Bytes of one output block (a sample of every channel) of a stream in that format.
int32_t OutputBlockBytes(const PcmFormat& stream, SampleFormat format);

// Delivers decoded PCM into the host's buffer in its sample format. An integer sample v of b bits
// (8-bit: the stored byte minus 128) becomes v / 2^(b-1) as a float, exactly, or v << (32 - b);
// little-endian like all PCM of the interface. Runs are whole blocks, so never split a sample.
class SampleFormatSink final : public PcmSink {
  public:
    SampleFormatSink(uint8_t* destination, int32_t bitsPerSample, SampleFormat format)
        : out_(destination), bits_(bitsPerSample), format_(format) {}
    void Put(const uint8_t* pcm, int32_t bytes) override;

  private:
    uint8_t* out_;
    int32_t bits_;
    SampleFormat format_;
};

}  // namespace audiodec
