#pragma once

#include <array>
#include <cstdint>

namespace audiodec {

// The PCM a stream decodes to: interleaved little-endian samples, 8-bit unsigned or 16/24-bit
// signed. The codec works on this record; the exports convert it to the public WAVEFORMATEX.
struct PcmFormat {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t bitsPerSample = 0;
    // Bytes of one block (one sample of every channel).
    int32_t blockAlign = 0;

    static PcmFormat Of(int32_t sampleRate, int32_t channels, int32_t bitsPerSample);
    bool operator==(const PcmFormat&) const = default;
};

inline constexpr int32_t CANONICAL_WAV_HEADER_BYTES = 44;

// The canonical 44-byte header of a PCM WAV file holding dataBytes of PCM followed by
// trailingBytes of other chunks. Sizes wrap in their 32-bit fields as the format stores them.
std::array<uint8_t, CANONICAL_WAV_HEADER_BYTES> CanonicalWavHeader(const PcmFormat& format,
                                                                   uint32_t dataBytes,
                                                                   uint32_t trailingBytes);

}  // namespace audiodec
