// The APE family through its exports as a host drives it, on any bytes given as the file, the
// host's memory, or its callbacks (seekable or a pipe): the handle, its stream queries,
// block-by-block and bulk decoding in every sample format, seeks, the tag exports and tag
// removal.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "audiodec.h"
#include "support/HostStream.h"

namespace {

// Bulk reads, then seeks each followed by a read; every count stays inside what was asked.
void ReadInBulk(ApeDecoder* decoder, int bytesPerFrame, uint32_t seed) {
    std::vector<uint8_t> buffer(static_cast<size_t>(4096) * static_cast<size_t>(bytesPerFrame));
    const int64_t total = ApeDecoderGetTotalFrames(decoder);
    int64_t delivered = 0;
    for (int calls = 0; calls < 4096; ++calls) {
        const int want = 1 + static_cast<int>((seed + static_cast<uint32_t>(calls) * 977u) % 4096);
        const int damagedBefore = ApeDecoderGetDamagedFrameCount(decoder);
        const int n = ApeDecoderRead(decoder, buffer.data(), want);
        if (n > want || ApeDecoderGetDamagedFrameCount(decoder) - damagedBefore > 1) {
            std::abort();
        }
        if (n <= 0) {
            break;
        }
        delivered += n;
    }
    if (total >= 0 && delivered > total) {
        std::abort();
    }
    for (const int64_t frame : {total / 3, int64_t{0}, total, total - 1, total + 1, int64_t{-1}}) {
        const int result = ApeDecoderSeekFrame(decoder, frame);
        if (result == 0 && ApeDecoderTellFrame(decoder) != frame) {
            std::abort();
        }
        const int n = ApeDecoderRead(decoder, buffer.data(), 100);
        if (n > 100) {
            std::abort();
        }
    }
    ApeDecoderGetError(decoder);
}

void ReadBlockByBlock(ApeDecoder* decoder) {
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
}

void UseTheTag(ApeDecoder* decoder) {
    CAPETagStore* tag = ApeDecoderGetTag(decoder);
    if (tag == nullptr) {
        return;
    }
    char value[256];
    for (const char16_t* name : {u"Title", u"Artist", u"Comment", u"Genre", u""}) {
        ApeDecoderGetTagField(nullptr, tag, name, value, sizeof value);
        ApeDecoderGetTagField(nullptr, tag, name, value, 1);
    }
    ApeDecoderTagSetField(tag, u"Title", "fuzz");
    ApeDecoderTagSetField(tag, u"Artist", nullptr);
    ApeDecoderTagRemove(tag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    audiodec::fuzz::MemoryFile file(data, size);
    if (!file.ok()) {
        return 0;
    }
    ApeDecoder* decoder = ApeDecoderNew();
    if (decoder == nullptr) {
        return 0;
    }
    // The input's size picks how it arrives, in which sample format, and how it is read.
    const size_t kind = size % 4;
    const int format = static_cast<int>((size / 4) % 3);
    const bool bulk = (size / 12) % 2 == 1;
    ApeDecoderSetSampleFormat(decoder, format);
    audiodec::test::HostStream stream(std::vector<uint8_t>(data, data + size), kind == 2,
                                      1 + size % 3000);
    bool ready = false;
    if (kind == 0) {
        const std::u16string path(file.Path().begin(), file.Path().end());
        ready = ApeDecoderSetup(decoder, path.c_str());
    } else if (kind == 1) {
        ready = ApeDecoderSetupMemory(decoder, data, size);
    } else {
        ready = ApeDecoderSetupIo(decoder, stream.Io(), stream.User());
    }
    if (ready) {
        ApeDecoderGetLength(decoder);
        ApeDecoderGetBitRate(decoder);
        const int channels = ApeDecoderGetChannels(decoder);
        const int rate = ApeDecoderGetSampleRate(decoder);
        if (channels <= 0 || rate <= 0 || ApeDecoderGetTotalFrames(decoder) < 0) {
            std::abort();
        }
        const int bytesPerFrame = format == AUDIODEC_SAMPLE_DEFAULT
                                      ? ApeDecoderGetInfo(decoder, AUDIODEC_INFO_BLOCK_ALIGN)
                                      : channels * 4;
        if (bulk) {
            ReadInBulk(decoder, bytesPerFrame, static_cast<uint32_t>(size));
        } else {
            ReadBlockByBlock(decoder);
        }
        uint8_t trailer[64];
        ApeDecoderGetWavTrailer(decoder, trailer, sizeof trailer);
        UseTheTag(decoder);
    } else if (ApeDecoderGetError(decoder) >= 0) {
        std::abort();  // a failed Setup names its cause
    }
    ApeDecoderDelete(decoder);
    return 0;
}
