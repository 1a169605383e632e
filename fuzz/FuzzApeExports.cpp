// The APE family through its exports as a host drives it, on any bytes given as the file: the
// handle, its stream queries, block-by-block decoding, the tag exports and tag removal.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "audiodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    audiodec::fuzz::MemoryFile file(data, size);
    if (!file.ok()) {
        return 0;
    }
    const std::u16string path(file.Path().begin(), file.Path().end());
    ApeDecoder* decoder = ApeDecoderNew();
    if (decoder == nullptr) {
        return 0;
    }
    if (ApeDecoderSetup(decoder, path.c_str())) {
        ApeDecoderGetLength(decoder);
        ApeDecoderGetBitRate(decoder);
        const int channels = ApeDecoderGetChannels(decoder);
        const int rate = ApeDecoderGetSampleRate(decoder);
        if (channels < 0 || rate < 0) {
            std::abort();
        }
        const uint8_t* buffer = ApeDecoderGetBuffer(decoder);
        uint32_t sum = 0;
        // One block per call; the budget bounds inputs that claim hours of audio.
        for (int calls = 0; calls < (1 << 18); ++calls) {
            const int bytes = ApeDecoderDecodeBlock(decoder);
            if (bytes == 0) {
                break;
            }
            if (bytes > 0) {
                if (buffer == nullptr) {
                    std::abort();
                }
                for (int i = 0; i < bytes; ++i) {
                    sum += buffer[i];
                }
            }
        }
        (void)sum;
        CAPETagStore* tag = ApeDecoderGetTag(decoder);
        if (tag != nullptr) {
            char value[256];
            for (const char16_t* name : {u"Title", u"Artist", u"Comment", u"Genre", u""}) {
                ApeDecoderGetTagField(nullptr, tag, name, value, sizeof value);
                ApeDecoderGetTagField(nullptr, tag, name, value, 1);
            }
            ApeDecoderTagSetField(tag, u"Title", "fuzz");
            ApeDecoderTagSetField(tag, u"Artist", nullptr);
            ApeDecoderTagRemove(tag);
        }
    }
    ApeDecoderDelete(decoder);
    return 0;
}
