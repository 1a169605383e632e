#include "api/ApeDecoder.h"

#include <memory>
#include <new>

#include "ape/info/QueryIds.h"
#include "audiodec.h"
#include "io/ErrorCodes.h"

using audiodec::CAPEDecompress;
using audiodec::CAPEInfo;

namespace {

int InfoQuery(ApeDecoder* decoder, int id) {
    if (decoder == nullptr || !decoder->Ready()) {
        return 0;
    }
    return static_cast<int>(decoder->info->QueryInfo(id, 0, 0));
}

// Copies the stored (or generated) WAV header or the trailer: bytes copied, -1 when it does not
// fit or the handle is not set up.
int CopyWavPart(ApeDecoder* decoder, int lengthId, int dataId, uint8_t* destination, int capacity) {
    if (decoder == nullptr || !decoder->Ready() || capacity < 0) {
        return -1;
    }
    const auto length = static_cast<int>(decoder->decompress->QueryInfo(lengthId));
    if (length < 0 || length > capacity) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    if (destination == nullptr) {
        return -1;
    }
    const auto r =
        decoder->decompress->QueryInfo(dataId, reinterpret_cast<intptr_t>(destination), capacity);
    return r == 0 ? length : -1;
}

}  // namespace

extern "C" {

ApeDecoder* ApeDecoderNew(void) {
    return new (std::nothrow) ApeDecoder();
}

bool ApeDecoderSetup(ApeDecoder* decoder, const char16_t* path) {
    if (decoder == nullptr || path == nullptr || decoder->setupCalled) {
        return false;
    }
    decoder->setupCalled = true;
    try {
        int error = 0;
        decoder->ownedInfo = std::make_unique<CAPEInfo>(&error, path);
        decoder->info = decoder->ownedInfo.get();
        if (error != 0) {
            return false;
        }
        decoder->decompress = std::make_unique<CAPEDecompress>(
            &error, std::move(decoder->ownedInfo), -1, -1, decoder->vectorLevel);
        if (error != 0) {
            return false;
        }
        const auto blockSize =
            static_cast<int32_t>(decoder->decompress->QueryInfo(audiodec::QUERY_BLOCK_ALIGN));
        if (blockSize <= 0) {
            return false;
        }
        decoder->blockBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(blockSize)]());
        if (!decoder->blockBuffer) {
            return false;
        }
        decoder->blockSize = blockSize;
        return true;
    } catch (...) {
        decoder->blockBuffer.reset();
        return false;
    }
}

int ApeDecoderForceSimd(ApeDecoder* decoder, const char* form) {
    audiodec::CpuLevel wanted = audiodec::CpuLevel::Plain;
    if (decoder == nullptr || decoder->setupCalled || !audiodec::ParseCpuLevel(form, &wanted)) {
        return -1;
    }
    decoder->vectorLevel = audiodec::ClampCpuLevel(wanted);
    return static_cast<int>(decoder->vectorLevel);
}

uint8_t* ApeDecoderGetBuffer(ApeDecoder* decoder) {
    return decoder != nullptr ? decoder->blockBuffer.get() : nullptr;
}

int ApeDecoderDecodeBlock(ApeDecoder* decoder) {
    if (decoder == nullptr || !decoder->Ready() || decoder->broken) {
        return -1;
    }
    int retrieved = 0;
    int result;
    try {
        result = decoder->decompress->ReadBlocks(decoder->blockBuffer.get(), 1, &retrieved);
    } catch (...) {
        result = -1;
    }
    if (result != 0) {
        // A damaged frame reports once and decoding goes on; a decoder that could not be built
        // stays failed.
        if (result != audiodec::ERR_BAD_CHECKSUM) {
            decoder->broken = true;
        }
        return -1;
    }
    return decoder->blockSize * retrieved;
}

int ApeDecoderGetLength(ApeDecoder* decoder) {
    return InfoQuery(decoder, audiodec::QUERY_DURATION_MS) / 1000;
}

int ApeDecoderGetBitRate(ApeDecoder* decoder) {
    return InfoQuery(decoder, audiodec::QUERY_AVERAGE_KBPS);
}

int ApeDecoderGetSampleRate(ApeDecoder* decoder) {
    return InfoQuery(decoder, audiodec::QUERY_SAMPLE_RATE);
}

int ApeDecoderGetChannels(ApeDecoder* decoder) {
    return InfoQuery(decoder, audiodec::QUERY_CHANNEL_COUNT);
}

int ApeDecoderGetBitsPerSample(ApeDecoder* decoder) {
    return InfoQuery(decoder, audiodec::QUERY_BITS_PER_SAMPLE);
}

int ApeDecoderGetInfo(ApeDecoder* decoder, int id) {
    if (decoder == nullptr || !decoder->Ready()) {
        return -1;
    }
    switch (id) {
        // These carry addresses or write through a pointer; they have their own exports.
        case audiodec::QUERY_WAV_HEADER_DATA:
        case audiodec::QUERY_WAV_TRAILER_DATA:
        case audiodec::QUERY_WAVE_FORMAT:
        case audiodec::QUERY_IO:
        case audiodec::QUERY_TAG:
        case audiodec::QUERY_STREAM_INFO:
            return -1;
        default:
            break;
    }
    try {
        return static_cast<int>(decoder->decompress->QueryInfo(id, 0, 0));
    } catch (...) {
        return -1;
    }
}

int ApeDecoderGetFrameInfo(ApeDecoder* decoder, int id, int frame) {
    if (decoder == nullptr || !decoder->Ready()) {
        return -1;
    }
    switch (id) {
        case audiodec::QUERY_FRAME_KBPS:
        case audiodec::QUERY_FRAME_BIT_OFFSET:
        case audiodec::QUERY_FRAME_OFFSET:
        case audiodec::QUERY_FRAME_LENGTH:
        case audiodec::QUERY_FRAME_BLOCKS:
            break;
        default:
            return -1;
    }
    try {
        return static_cast<int>(decoder->decompress->QueryInfo(id, frame, 0));
    } catch (...) {
        return -1;
    }
}

int ApeDecoderGetLastDamagedFrame(ApeDecoder* decoder) {
    if (decoder == nullptr || !decoder->Ready()) {
        return -1;
    }
    return decoder->decompress->LastDamagedFrame();
}

int ApeDecoderSeek(ApeDecoder* decoder, int block) {
    if (decoder == nullptr || !decoder->Ready() || decoder->broken) {
        return -1;
    }
    try {
        return decoder->decompress->SeekToBlock(block) == 0 ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int ApeDecoderGetWavHeader(ApeDecoder* decoder, uint8_t* destination, int capacity) {
    return CopyWavPart(decoder, audiodec::QUERY_WAV_HEADER_LENGTH, audiodec::QUERY_WAV_HEADER_DATA,
                       destination, capacity);
}

int ApeDecoderGetWavTrailer(ApeDecoder* decoder, uint8_t* destination, int capacity) {
    return CopyWavPart(decoder, audiodec::QUERY_WAV_TRAILER_LENGTH,
                       audiodec::QUERY_WAV_TRAILER_DATA, destination, capacity);
}

CAPETagStore* ApeDecoderGetTag(ApeDecoder* decoder) {
    if (decoder == nullptr || !decoder->Ready()) {
        return nullptr;
    }
    return reinterpret_cast<CAPETagStore*>(decoder->info->QueryInfo(audiodec::QUERY_TAG, 0, 0));
}

void ApeDecoderDelete(ApeDecoder* decoder) {
    // The frame decoder destroys the CAPEInfo it owns; a handle without one destroys its own.
    const std::unique_ptr<ApeDecoder> owned(decoder);
}

}  // extern "C"
