#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/PcmSink.h"
#include "output/SafeOutput.h"

namespace audiodec::cli {

// Marks a length that is not known ahead: a streaming WAV header (sizes 0xFFFFFFFF).
inline constexpr uint64_t kUnknownLength = UINT64_MAX;

// The WAV header for dataBytes of PCM followed by trailerBytes of other chunks: the canonical
// 44 bytes for 8/16-bit mono and stereo, WAVE_FORMAT_EXTENSIBLE (68 bytes, with the channel
// mask) for more channels or more bits. Sizes that do not fit 32 bits are written as
// 0xFFFFFFFF, as for an unknown length.
std::vector<uint8_t> WavHeader(const PcmFormat& format, uint64_t dataBytes, size_t trailerBytes);

// Writes PCM to an output, refusing a change of format (a WAV file holds one).
class WavWriter final : public PcmSink {
  public:
    WavWriter(SafeOutput* out, const PcmFormat& format) : out_(out), format_(format) {}
    bool Put(const uint8_t* data, size_t bytes, const PcmFormat& format) override;

    uint64_t Bytes() const { return bytes_; }
    // Set when Put refused a new format (the output's own failures are the SafeOutput's).
    const std::string& FormatChange() const { return formatChange_; }

  private:
    SafeOutput* out_;
    PcmFormat format_;
    uint64_t bytes_ = 0;
    std::string formatChange_;
};

// "44100 Hz, 2 channels" for messages.
std::string DescribeFormat(const PcmFormat& format);

}  // namespace audiodec::cli
