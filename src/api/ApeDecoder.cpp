#include "api/ApeDecoder.h"

#include <memory>
#include <new>

#include "ape/info/QueryIds.h"
#include "ape/tag/CAPETagStore.h"
#include "audiodec.h"
#include "io/ErrorCodes.h"

using audiodec::CAPEDecompress;
using audiodec::CAPEInfo;

// The public ids are the internal query ids.
static_assert(AUDIODEC_INFO_FILE_VERSION == audiodec::QUERY_FILE_VERSION);
static_assert(AUDIODEC_INFO_BLOCK_ALIGN == audiodec::QUERY_BLOCK_ALIGN);
static_assert(AUDIODEC_INFO_PCM_KBPS == audiodec::QUERY_PCM_KBPS);
static_assert(AUDIODEC_INFO_RANGE_KBPS == audiodec::QUERY_RANGE_KBPS);
static_assert(AUDIODEC_FRAME_INFO_KBPS == audiodec::QUERY_FRAME_KBPS);
static_assert(AUDIODEC_FRAME_INFO_BIT_OFFSET == audiodec::QUERY_FRAME_BIT_OFFSET);
static_assert(AUDIODEC_FRAME_INFO_OFFSET == audiodec::QUERY_FRAME_OFFSET);
static_assert(AUDIODEC_FRAME_INFO_BYTES == audiodec::QUERY_FRAME_LENGTH);
static_assert(AUDIODEC_FRAME_INFO_BLOCKS == audiodec::QUERY_FRAME_BLOCKS);

namespace {

int InfoQuery(ApeDecoder* decoder, int id) {
    if (decoder == nullptr || !decoder->Ready()) {
        return 0;
    }
    return decoder->info->Value(id).value_or(0);
}

// Copies the stored (or generated) WAV header or the trailer: bytes copied, -1 when it does not
// fit or the handle is not set up.
template <typename Copy>
int CopyWavPart(ApeDecoder* decoder, int32_t length, uint8_t* destination, int capacity,
                Copy copy) {
    if (length < 0 || length > capacity) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    if (destination == nullptr) {
        return -1;
    }
    return copy(*decoder->decompress, destination, capacity) == 0 ? length : -1;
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
        const int32_t blockSize = decoder->decompress->Format().blockAlign;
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
    return InfoQuery(decoder, AUDIODEC_INFO_DURATION_MS) / 1000;
}

int ApeDecoderGetBitRate(ApeDecoder* decoder) {
    return InfoQuery(decoder, AUDIODEC_INFO_AVERAGE_KBPS);
}

int ApeDecoderGetSampleRate(ApeDecoder* decoder) {
    return InfoQuery(decoder, AUDIODEC_INFO_SAMPLE_RATE);
}

int ApeDecoderGetChannels(ApeDecoder* decoder) {
    return InfoQuery(decoder, AUDIODEC_INFO_CHANNELS);
}

int ApeDecoderGetBitsPerSample(ApeDecoder* decoder) {
    return InfoQuery(decoder, AUDIODEC_INFO_BITS_PER_SAMPLE);
}

int ApeDecoderGetInfo(ApeDecoder* decoder, int id) {
    if (decoder == nullptr || !decoder->Ready()) {
        return -1;
    }
    // Only the numeric ids: those that carry addresses have exports of their own.
    try {
        return decoder->decompress->Value(id).value_or(-1);
    } catch (...) {
        return -1;
    }
}

int ApeDecoderGetFrameInfo(ApeDecoder* decoder, int id, int frame) {
    if (decoder == nullptr || !decoder->Ready()) {
        return -1;
    }
    switch (id) {
        case AUDIODEC_FRAME_INFO_KBPS:
        case AUDIODEC_FRAME_INFO_BIT_OFFSET:
        case AUDIODEC_FRAME_INFO_OFFSET:
        case AUDIODEC_FRAME_INFO_BYTES:
        case AUDIODEC_FRAME_INFO_BLOCKS:
            break;
        default:
            return -1;
    }
    // A frame the file does not have is an error for every id, not a zero offset or rate.
    if (frame < 0 || frame >= decoder->info->Facts().frameCount) {
        return -1;
    }
    try {
        return decoder->decompress->Value(id, frame).value_or(-1);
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
    if (decoder == nullptr || !decoder->Ready()) {
        return -1;
    }
    return CopyWavPart(
        decoder, decoder->decompress->WavHeaderLength(), destination, capacity,
        [](CAPEDecompress& d, uint8_t* out, int room) { return d.CopyWavHeader(out, room); });
}

int ApeDecoderGetWavTrailer(ApeDecoder* decoder, uint8_t* destination, int capacity) {
    if (decoder == nullptr || !decoder->Ready()) {
        return -1;
    }
    return CopyWavPart(
        decoder, decoder->decompress->WavTrailerLength(), destination, capacity,
        [](CAPEDecompress& d, uint8_t* out, int room) { return d.CopyWavTrailer(out, room); });
}

CAPETagStore* ApeDecoderGetTag(ApeDecoder* decoder) {
    if (decoder == nullptr || !decoder->Ready()) {
        return nullptr;
    }
    CAPETagStore* tag = decoder->info->Tag();
    if (tag != nullptr) {
        tag->SetCodePage(decoder->codePage);
    }
    return tag;
}

void ApeDecoderDelete(ApeDecoder* decoder) {
    // The frame decoder destroys the CAPEInfo it owns; a handle without one destroys its own.
    const std::unique_ptr<ApeDecoder> owned(decoder);
}

}  // extern "C"
