/*
 * Splits a WAV file held in memory by running the streaming parser over it. The audio must be read
 * to its end first, since the parser refuses to give the trailer before that.
 */
#include "ape/encode/WavInput.h"

#include <algorithm>

#include "ape/encode/ByteStream.h"
#include "ape/encode/WavStreamInput.h"
#include "engine/ErrorCode.h"

namespace audiodec {

int ParseWav(const std::vector<uint8_t>& file, WavInput* out, std::string* message) {
    MemoryByteStream source(file.data(), file.size());
    WavStreamInput input(&source);
    if (const int result = input.Open(message); result != ERR_SUCCESS) {
        return result;
    }
    const PcmFormat format = input.Format();
    out->sampleRate = format.sampleRate;
    out->channels = format.channels;
    out->bitsPerSample = format.bitsPerSample;
    out->header = input.WavHeader();
    // In memory the blocks are known exactly; one more read ends the data.
    const auto align = static_cast<size_t>(std::max(format.blockAlign, 1));
    const auto blocks = static_cast<size_t>(std::max<int64_t>(input.ExpectedBlocks(), 0));
    // The spare block leaves room for a partial last one: 10 blocks of 4 bytes and 3 stray bytes
    // arrive as 43 bytes in 44.
    out->pcm.resize((blocks + 1) * align);
    size_t filled = 0;
    for (;;) {
        const int64_t got = input.ReadBlocks(out->pcm.data() + filled * align, blocks + 1 - filled);
        if (got <= 0) {
            break;
        }
        filled += static_cast<size_t>(got);
    }
    out->pcm.resize(filled * align);
    // A partial block has already left the source, so up to align - 1 bytes come on top of what
    // remains there.
    out->trailer.resize(static_cast<size_t>(source.Remaining()) + align);
    size_t used = 0;
    for (;;) {
        const int64_t got =
            input.ReadTrailer(out->trailer.data() + used, out->trailer.size() - used);
        if (got <= 0) {
            break;
        }
        used += static_cast<size_t>(got);
    }
    out->trailer.resize(used);
    return ERR_SUCCESS;
}

}  // namespace audiodec
