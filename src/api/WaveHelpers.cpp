/*
 * Fills in a PCM format record and lays out the 44-byte WAV header that describes it. The record
 * comes first, since the header copies its fields. Both calls write through the pointers they are
 * given, so these must be valid, and both return 0.
 */
#include <cstring>

#include "ape/format/ByteOrder.h"
#include "audiodec.h"

using audiodec::StoreLE16;
using audiodec::StoreLE32;

extern "C" AUDIODEC_API int FillWaveFormatEx(WAVEFORMATEX* format, int sampleRate,
                                             int bitsPerSample, int channels) {
    const auto bits = static_cast<uint16_t>(bitsPerSample);
    format->wBitsPerSample = bits;
    // Bytes per frame: 16 bits in stereo give (16 >> 3) * 2 = 4.
    format->nBlockAlign = static_cast<uint16_t>((bits >> 3) * static_cast<uint16_t>(channels));
    format->nChannels = static_cast<uint16_t>(channels);
    format->cbSize = 0;
    format->nSamplesPerSec = static_cast<uint32_t>(sampleRate);
    format->wFormatTag = 1;
    // Uses the block size stored above: 4 * 44100 = 176400 bytes per second.
    format->nAvgBytesPerSec = uint32_t{format->nBlockAlign} * static_cast<uint32_t>(sampleRate);
    return 0;
}

extern "C" AUDIODEC_API int FillWaveHeader(WaveFileHeader* header, int dataBytes,
                                           const WAVEFORMATEX* format, int trailingBytes) {
    // Written byte by byte so the result is little-endian on any host.
    auto* out = reinterpret_cast<uint8_t*>(header);
    const uint32_t data = static_cast<uint32_t>(dataBytes);
    std::memcpy(out + 0, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36: 1000 data bytes with no
    // trailer give 1036.
    StoreLE32(out + 4, data + static_cast<uint32_t>(trailingBytes) + 36u);
    std::memcpy(out + 8, "WAVE", 4);
    std::memcpy(out + 12, "fmt ", 4);
    StoreLE32(out + 16, 16);
    StoreLE16(out + 20, format->wFormatTag);
    StoreLE16(out + 22, format->nChannels);
    StoreLE32(out + 24, format->nSamplesPerSec);
    StoreLE32(out + 28, format->nAvgBytesPerSec);
    StoreLE16(out + 32, format->nBlockAlign);
    StoreLE16(out + 34, format->wBitsPerSample);
    std::memcpy(out + 36, "data", 4);
    StoreLE32(out + 40, data);
    return 0;
}
