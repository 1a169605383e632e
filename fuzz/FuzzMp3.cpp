// The MP3 family through its exports, on any bytes given as the file: the classic block loop by
// path, then the host interface over memory and over seekable and unseekable callbacks (Read in
// every sample format, with and without the stream's own format, seeks and lengths).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "audiodec.h"

namespace {

void HostInterface(const uint8_t* data, size_t size) {
    const uint32_t hash = audiodec::fuzz::InputHash(data, size);
    for (int input = 0; input < 3; ++input) {
        MP3Decoder* decoder = MP3DecoderNew();
        if (decoder == nullptr) {
            return;
        }
        const uint32_t choice = hash + static_cast<uint32_t>(input);
        const int format = static_cast<int>(choice % 3);
        MP3DecoderSetSampleFormat(decoder, format);
        MP3DecoderKeepSourceFormat(decoder, ((choice >> 2) & 1) != 0);
        audiodec::fuzz::CallbackInput callbacks(data, size, input == 1, 1 + (hash >> 4) % 5000);
        const bool ready = input == 0
                               ? MP3DecoderSetupMemory(decoder, data, size)
                               : MP3DecoderSetupIo(decoder, callbacks.Io(), callbacks.User());
        if (!ready) {
            if (MP3DecoderGetError(decoder) >= 0) {
                std::abort();  // a refused Setup names its cause
            }
            MP3DecoderDelete(decoder);
            continue;
        }
        const int64_t total = MP3DecoderGetTotalFrames(decoder);
        const size_t sampleBytes = format == AUDIODEC_SAMPLE_DEFAULT ? 2 : 4;
        std::vector<uint8_t> buffer;
        // Every call delivers frames or ends, so this bounds a decode of any input.
        const size_t limit = 64 + size * 64;
        int64_t delivered = 0;
        for (size_t calls = 0; calls < limit; ++calls) {
            const int frames = 1 + static_cast<int>((choice >> 8) % 3000);
            const size_t room = static_cast<size_t>(frames) *
                                static_cast<size_t>(MP3DecoderGetChannels(decoder)) * sampleBytes;
            buffer.assign(room + 16, 0x5A);
            const int got = MP3DecoderRead(decoder, buffer.data(), frames);
            for (size_t i = room; i < buffer.size(); ++i) {
                if (buffer[i] != 0x5A) {
                    std::abort();
                }
            }
            if (got <= 0) {
                break;
            }
            if (got > frames) {
                std::abort();
            }
            delivered += got;
            if (calls == 2 && total > 0) {
                const int64_t target =
                    static_cast<int64_t>(choice % static_cast<uint32_t>(total + 1));
                if (MP3DecoderSeekFrame(decoder, target) == 0) {
                    if (MP3DecoderTellFrame(decoder) != target) {
                        std::abort();
                    }
                    delivered = target;
                }
            }
        }
        (void)delivered;
        MP3DecoderDelete(decoder);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HostInterface(data, size);
    audiodec::fuzz::MemoryFile file(data, size);
    if (!file.ok()) {
        return 0;
    }
    MP3Decoder* decoder = MP3DecoderNew();
    if (decoder == nullptr) {
        return 0;
    }
    if (MP3DecoderSetup(decoder, file.Path().c_str())) {
        const uint8_t* buffer = MP3DecoderGetBuffer(decoder);
        // Bounded by the input: every call consumes source, so this many calls always suffice.
        const size_t limit = 64 + size * 64;
        size_t calls = 0;
        int bytes = 0;
        uint32_t sum = 0;
        while ((bytes = MP3DecoderDecodeBlock(decoder)) > 0) {
            if (buffer == nullptr || bytes % 4 != 0 || ++calls > limit) {
                std::abort();
            }
            // Touch every delivered byte so the sanitizer sees a read past the buffer.
            for (int i = 0; i < bytes; ++i) {
                sum += buffer[i];
            }
        }
        if (bytes < 0 || MP3DecoderDecodeBlock(decoder) != 0) {
            std::abort();
        }
        (void)sum;
    }
    MP3DecoderDelete(decoder);
    return 0;
}
