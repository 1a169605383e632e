// The MP3 family through its exports, on any bytes given as the file.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "audiodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
