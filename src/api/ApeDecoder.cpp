// The APE handle at work: reading (block by block or in bulk), positions, and the stream's facts.
#include "api/ApeDecoder.h"

#include <memory>
#include <new>

#include "ape/info/QueryIds.h"
#include "ape/tag/CAPETagStore.h"
#include "api/PublicErrors.h"
#include "audiodec.h"
#include "io/ErrorCodes.h"

using audiodec::CAPEDecompress;
using audiodec::CAPEInfo;
using audiodec::ToPublicError;

// The public ids are the internal query ids.
static_assert(AUDIODEC_INFO_FILE_VERSION == audiodec::QUERY_FILE_VERSION);
static_assert(AUDIODEC_INFO_BLOCK_ALIGN == audiodec::QUERY_BLOCK_ALIGN);
static_assert(AUDIODEC_INFO_PCM_KBPS == audiodec::QUERY_PCM_KBPS);
static_assert(AUDIODEC_INFO_FRAME_DATA_BYTES == audiodec::QUERY_FRAME_DATA_LENGTH);
static_assert(AUDIODEC_INFO_RANGE_KBPS == audiodec::QUERY_RANGE_KBPS);
static_assert(AUDIODEC_FRAME_INFO_KBPS == audiodec::QUERY_FRAME_KBPS);
static_assert(AUDIODEC_FRAME_INFO_BIT_OFFSET == audiodec::QUERY_FRAME_BIT_OFFSET);
static_assert(AUDIODEC_FRAME_INFO_OFFSET == audiodec::QUERY_FRAME_OFFSET);
static_assert(AUDIODEC_FRAME_INFO_BYTES == audiodec::QUERY_FRAME_LENGTH);
static_assert(AUDIODEC_FRAME_INFO_BLOCKS == audiodec::QUERY_FRAME_BLOCKS);
static_assert(AUDIODEC_SAMPLE_F32 == static_cast<int>(audiodec::SampleFormat::Float32));
static_assert(AUDIODEC_SAMPLE_S32 == static_cast<int>(audiodec::SampleFormat::Int32));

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

// Why a read or seek could not go on: the initialisation's failure, kept for every later call.
int Broken(ApeDecoder* decoder, int internal) {
    decoder->broken = true;
    decoder->brokenError = ToPublicError(internal);
    return decoder->Fail(decoder->brokenError);
}

// The state every read and seek needs; 0, or the public code to return.
int Usable(ApeDecoder* decoder) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    if (!decoder->Ready()) {
        return decoder->Fail(AUDIODEC_E_FAILED);
    }
    if (decoder->broken) {
        return decoder->Fail(decoder->brokenError);
    }
    return 0;
}

}  // namespace

extern "C" {

uint8_t* ApeDecoderGetBuffer(ApeDecoder* decoder) {
    return decoder != nullptr ? decoder->blockBuffer.get() : nullptr;
}

int ApeDecoderDecodeBlock(ApeDecoder* decoder) {
    // A block ready in the stream's own format: a copy, as the read below would make it.
    if (decoder != nullptr && decoder->sampleFormat == audiodec::SampleFormat::Default &&
        decoder->Ready() && !decoder->broken &&
        decoder->decompress->TakeReadyBlock(decoder->blockBuffer.get())) {
        return decoder->blockSize;
    }
    if (Usable(decoder) != 0) {
        return -1;
    }
    const int64_t lostBefore = decoder->decompress->FramesLostToInput();
    int result;
    int64_t retrieved = 0;
    try {
        audiodec::SampleFormatSink sink(decoder->blockBuffer.get(),
                                        decoder->decompress->Format().bitsPerSample,
                                        decoder->sampleFormat);
        result = decoder->decompress->Read(sink, 1, &retrieved, CAPEDecompress::Schedule::Ahead);
    } catch (const std::bad_alloc&) {
        result = audiodec::ERR_OUT_OF_MEMORY;
    } catch (...) {
        result = audiodec::ERR_UNDEFINED;
    }
    if (result == audiodec::ERR_BAD_CHECKSUM) {
        // A damaged frame reports once and decoding goes on; one the input lost says so.
        decoder->reportedDamage = decoder->decompress->LastDamagedFrame();
        decoder->Fail(decoder->decompress->FramesLostToInput() != lostBefore ? AUDIODEC_E_IO
                                                                             : AUDIODEC_E_DAMAGED);
        return -1;
    }
    if (result != 0) {
        // A decoder that could not be built stays failed.
        Broken(decoder, result);
        return -1;
    }
    return decoder->blockSize * static_cast<int>(retrieved);
}

int ApeDecoderRead(ApeDecoder* decoder, void* destination, int frames) {
    if (const int unusable = Usable(decoder)) {
        return unusable;
    }
    if (frames < 0 || (frames > 0 && destination == nullptr)) {
        return decoder->Fail(AUDIODEC_E_ARGUMENT);
    }
    CAPEDecompress& d = *decoder->decompress;
    const int64_t damagedBefore = d.DamagedFramesDelivered();
    const int64_t lostBefore = d.FramesLostToInput();
    int result;
    int64_t retrieved = 0;
    try {
        audiodec::SampleFormatSink sink(static_cast<uint8_t*>(destination),
                                        d.Format().bitsPerSample, decoder->sampleFormat);
        result = d.Read(sink, frames, &retrieved);
    } catch (const std::bad_alloc&) {
        result = audiodec::ERR_OUT_OF_MEMORY;
    } catch (...) {
        result = audiodec::ERR_UNDEFINED;
    }
    if (result != 0 && result != audiodec::ERR_BAD_CHECKSUM) {
        return Broken(decoder, result);
    }
    if (d.DamagedFramesDelivered() != damagedBefore) {
        decoder->reportedDamage = d.LastDeliveredDamage();
        decoder->Fail(AUDIODEC_E_DAMAGED);
    }
    // What the input could not deliver became fill; the cause is kept.
    if (d.FramesLostToInput() != lostBefore ||
        (decoder->stream != nullptr && decoder->stream->Failed())) {
        decoder->Fail(AUDIODEC_E_IO);
    }
    return static_cast<int>(retrieved);
}

int64_t ApeDecoderGetTotalFrames(ApeDecoder* decoder) {
    if (decoder == nullptr || !decoder->Ready()) {
        return -1;
    }
    return decoder->decompress->RangeBlocks();
}

int ApeDecoderSeekFrame(ApeDecoder* decoder, int64_t frame) {
    if (const int unusable = Usable(decoder)) {
        return unusable;
    }
    if (!decoder->seekable) {
        return decoder->Fail(AUDIODEC_E_UNSEEKABLE);
    }
    int result;
    try {
        result = decoder->decompress->SeekExact(frame);
    } catch (const std::bad_alloc&) {
        result = audiodec::ERR_OUT_OF_MEMORY;
    } catch (...) {
        result = audiodec::ERR_UNDEFINED;
    }
    switch (result) {
        case 0:
            return 0;
        case audiodec::ERR_BAD_ARGUMENT:
        case audiodec::ERR_READ_FAILED:
        case audiodec::ERR_OUT_OF_MEMORY:
            return decoder->Fail(ToPublicError(result));
        case audiodec::ERR_UNDEFINED:
            // The blocks in front of the target could not all be decoded.
            return decoder->Fail(AUDIODEC_E_FAILED);
        default:
            return Broken(decoder, result);
    }
}

int64_t ApeDecoderTellFrame(ApeDecoder* decoder) {
    if (decoder == nullptr || !decoder->Ready()) {
        return -1;
    }
    return decoder->decompress->Position();
}

int ApeDecoderGetDamagedFrameCount(ApeDecoder* decoder) {
    if (decoder == nullptr || !decoder->Ready()) {
        return AUDIODEC_E_FAILED;
    }
    const int64_t count = decoder->decompress->DamagedFramesDelivered();
    return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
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
    return decoder->reportedDamage;
}

int ApeDecoderSeek(ApeDecoder* decoder, int block) {
    if (Usable(decoder) != 0) {
        return -1;
    }
    if (!decoder->seekable) {
        decoder->Fail(AUDIODEC_E_UNSEEKABLE);
        return -1;
    }
    try {
        const int result = decoder->decompress->SeekToBlock(block);
        if (result != 0) {
            decoder->Fail(ToPublicError(result));
        }
        return result == 0 ? 0 : -1;
    } catch (...) {
        decoder->Fail(AUDIODEC_E_FAILED);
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
    const int32_t length = decoder->decompress->WavTrailerLength();
    if (!decoder->seekable && length > 0) {
        // The trailer lies at the far end of the input.
        decoder->Fail(AUDIODEC_E_UNSEEKABLE);
        return -1;
    }
    try {
        return CopyWavPart(
            decoder, length, destination, capacity,
            [](CAPEDecompress& d, uint8_t* out, int room) { return d.CopyWavTrailer(out, room); });
    } catch (...) {
        return -1;
    }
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

}  // extern "C"
