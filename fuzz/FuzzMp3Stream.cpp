// The conversion stream behind the MP3 decoder, fed in pieces and drained into destinations of
// sizes that the first bytes of the input choose, to reach every way of keeping held PCM.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mp3/Acm.h"

using namespace audiodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    const uint32_t piece = 1 + (uint32_t{data[0]} | uint32_t{data[1]} << 8) % 2048;
    const uint32_t room = 4 * (1 + (uint32_t{data[2]} | (data[3] & 0x0Fu) << 8));
    const bool mono = (data[3] & 0x10) != 0;
    const uint32_t rate = (data[3] & 0x20) != 0 ? 22050 : 44100;
    data += 4;
    size -= 4;

    MPEGLAYER3WAVEFORMAT source{};
    source.wfx = {WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16384, 1, 0, MPEGLAYER3_WFX_EXTRA_BYTES};
    source.nBlockSize = 522;
    const uint16_t channels = mono ? 1 : 2;
    const AcmWaveFormat pcm = {WAVE_FORMAT_PCM,
                               channels,
                               rate,
                               rate * 2u * channels,
                               static_cast<uint16_t>(2 * channels),
                               16,
                               0};
    HACMSTREAM stream = nullptr;
    if (acmStreamOpen(&stream, nullptr, reinterpret_cast<const AcmWaveFormat*>(&source), &pcm,
                      nullptr, 0, 0, 0) != MMSYSERR_NOERROR) {
        std::abort();
    }
    std::vector<uint8_t> in(piece);
    std::vector<uint8_t> out(room);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof(header);
    header.pbSrc = in.data();
    header.cbSrcLength = piece;
    header.pbDst = out.data();
    header.cbDstLength = room;
    if (acmStreamPrepareHeader(stream, &header, 0) != MMSYSERR_NOERROR) {
        std::abort();
    }
    size_t offset = 0;
    size_t held = 0;  // source bytes in `in` not yet taken
    // Every call gives PCM, takes source or ends the loop, so only endless PCM could keep it
    // going. No stream yields more than a few kilobytes of PCM per byte (tiny frames upsampled
    // fivefold), so far more than that means the stream never ends.
    const size_t pcmLimit = (size_t{1} << 22) + size * 16384;
    size_t pcmBytes = 0;
    for (;;) {
        const size_t top = std::min<size_t>(piece - held, size - offset);
        std::copy(data + offset, data + offset + top, in.begin() + static_cast<long>(held));
        offset += top;
        held += top;
        const bool end = offset == size;
        header.cbSrcLength = static_cast<uint32_t>(held);
        acmStreamConvert(stream, &header, end ? ACM_STREAMCONVERTF_END : 0);
        if (header.cbSrcLengthUsed > held || header.cbDstLengthUsed > room ||
            header.cbDstLengthUsed % pcm.nBlockAlign != 0) {
            std::abort();
        }
        pcmBytes += header.cbDstLengthUsed;
        if (pcmBytes > pcmLimit) {
            std::abort();
        }
        const size_t used = header.cbSrcLengthUsed;
        std::copy(in.begin() + static_cast<long>(used), in.begin() + static_cast<long>(held),
                  in.begin());
        held -= used;
        if (header.cbDstLengthUsed == 0 && (used == 0 || held == 0) && end) {
            break;
        }
        if (header.cbDstLengthUsed == 0 && used == 0) {
            held = 0;  // refused: drop it, as the decoder does
        }
    }
    acmStreamUnprepareHeader(stream, &header, 0);
    acmStreamClose(stream, 0);
    return 0;
}
