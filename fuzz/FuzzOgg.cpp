// The Ogg Vorbis family through its exports, on any bytes given as the file.
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "audiodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    audiodec::fuzz::MemoryFile file(data, size);
    if (!file.ok()) {
        return 0;
    }
    OggDecoder* decoder = OggDecoderNew();
    if (decoder == nullptr) {
        return 0;
    }
    if (OggDecoderSetup(decoder, file.Path().c_str())) {
        if (OggDecoderGetLength(decoder) < 0) {
            std::abort();
        }
        const uint8_t* buffer = OggDecoderGetBuffer(decoder);
        uint32_t sum = 0;
        // Stream errors are negative and decoding may go on after them; a hang is not allowed.
        int errors = 0;
        for (size_t calls = 0; calls < 200000; ++calls) {
            const int bytes = OggDecoderDecodeBlock(decoder);
            if (bytes == 0) {
                break;
            }
            if (bytes < 0) {
                if (++errors > 10000) {
                    break;
                }
                continue;
            }
            if (buffer == nullptr || bytes > 16384) {
                std::abort();
            }
            for (int i = 0; i < bytes; ++i) {
                sum += buffer[i];
            }
        }
        (void)sum;
    }
    OggDecoderDelete(decoder);
    return 0;
}
