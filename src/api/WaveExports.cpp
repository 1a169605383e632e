// The WAV helpers: a PCM format record and a canonical WAV header for the host to write.
#include <cstring>

#include "ape/format/ByteOrder.h"
#include "api/ExportGuard.h"
#include "audiodec.h"

using audiodec::StoreLE16;
using audiodec::StoreLE32;

namespace {

int FillFormat(WAVEFORMATEX* format, int sampleRate, int bitsPerSample, int channels) {
    // Every value must fit its field as it is: nothing is written that would wrap.
    if (format == nullptr || sampleRate < 0 || bitsPerSample < 0 || bitsPerSample > 0xFFFF ||
        channels < 0 || channels > 0xFFFF) {
        return -1;
    }
    const uint32_t blockAlign =
        static_cast<uint32_t>(bitsPerSample >> 3) * static_cast<uint32_t>(channels);
    const uint64_t bytesPerSecond = uint64_t{blockAlign} * static_cast<uint32_t>(sampleRate);
    if (blockAlign > 0xFFFF || bytesPerSecond > 0xFFFFFFFFu) {
        return -1;
    }
    format->wBitsPerSample = static_cast<uint16_t>(bitsPerSample);
    format->nBlockAlign = static_cast<uint16_t>(blockAlign);
    format->nChannels = static_cast<uint16_t>(channels);
    format->cbSize = 0;
    format->nSamplesPerSec = static_cast<uint32_t>(sampleRate);
    format->wFormatTag = 1;
    format->nAvgBytesPerSec = static_cast<uint32_t>(bytesPerSecond);
    return 0;
}

int FillHeader(WaveFileHeader* header, int dataBytes, const WAVEFORMATEX* format,
               int trailingBytes) {
    if (header == nullptr || format == nullptr) {
        return -1;
    }
    // The sizes are the 32-bit fields' own (a host with more than 2 GiB of PCM passes them
    // wrapped into an int); a RIFF size past 32 bits cannot be written.
    const uint32_t data = static_cast<uint32_t>(dataBytes);
    const uint64_t riff = uint64_t{data} + static_cast<uint32_t>(trailingBytes) + 36u;
    if (riff > 0xFFFFFFFFu) {
        return -1;
    }
    // Written byte by byte so the result is little-endian on any host.
    auto* out = reinterpret_cast<uint8_t*>(header);
    std::memcpy(out + 0, "RIFF", 4);
    StoreLE32(out + 4, static_cast<uint32_t>(riff));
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

}  // namespace

extern "C" {

AUDIODEC_API int FillWaveFormatEx(WAVEFORMATEX* format, int sampleRate, int bitsPerSample,
                                  int channels) {
    return audiodec::GuardExport(-1, audiodec::NoteNothing, [&] {
        return FillFormat(format, sampleRate, bitsPerSample, channels);
    });
}

AUDIODEC_API int FillWaveHeader(WaveFileHeader* header, int dataBytes, const WAVEFORMATEX* format,
                                int trailingBytes) {
    return audiodec::GuardExport(-1, audiodec::NoteNothing, [&] {
        return FillHeader(header, dataBytes, format, trailingBytes);
    });
}

}  // extern "C"
