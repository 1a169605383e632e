/*
 * Builds a PCM format record with its derived block size, and lays such a record out as a 44-byte
 * WAV header. The header takes blockAlign from the record instead of deriving it again, so a
 * record filled by hand must have it set.
 */
#include "ape/format/PcmFormat.h"

#include <cstring>

#include "ape/format/ByteOrder.h"

namespace audiodec {

PcmFormat PcmFormat::Of(int32_t sampleRate, int32_t channels, int32_t bitsPerSample) {
    PcmFormat format;
    format.sampleRate = sampleRate;
    format.channels = channels;
    format.bitsPerSample = bitsPerSample;
    // The WAV record's 16-bit fields: the same wrap FillWaveFormatEx gives.
    format.blockAlign = static_cast<uint16_t>((static_cast<uint16_t>(bitsPerSample) >> 3) *
                                              static_cast<uint16_t>(channels));
    return format;
}

std::array<uint8_t, CANONICAL_WAV_HEADER_BYTES> CanonicalWavHeader(const PcmFormat& format,
                                                                   uint32_t dataBytes,
                                                                   uint32_t trailingBytes) {
    std::array<uint8_t, CANONICAL_WAV_HEADER_BYTES> header{};
    uint8_t* out = header.data();
    const auto blockAlign = static_cast<uint16_t>(format.blockAlign);
    const auto rate = static_cast<uint32_t>(format.sampleRate);
    std::memcpy(out + 0, "RIFF", 4);
    // 36 is the 44-byte header less the 8 bytes that the RIFF size does not count.
    StoreLE32(out + 4, dataBytes + trailingBytes + 36u);
    std::memcpy(out + 8, "WAVE", 4);
    std::memcpy(out + 12, "fmt ", 4);
    StoreLE32(out + 16, 16);
    StoreLE16(out + 20, 1);
    StoreLE16(out + 22, static_cast<uint16_t>(format.channels));
    StoreLE32(out + 24, rate);
    // Bytes per second, multiplied unsigned so that an oversized rate wraps; 4-byte blocks at
    // 44100 give 176400.
    StoreLE32(out + 28, uint32_t{blockAlign} * rate);
    StoreLE16(out + 32, blockAlign);
    StoreLE16(out + 34, static_cast<uint16_t>(format.bitsPerSample));
    std::memcpy(out + 36, "data", 4);
    StoreLE32(out + 40, dataBytes);
    return header;
}

}  // namespace audiodec
