// The APE handle at work: its setup, reading (block by block or in bulk), positions and the
// stream's facts. The exports (ApeExports.cpp) guard every call.
#include "api/ApeDecoder.h"

#include <memory>
#include <new>

#include "ape/decode/ApeFile.h"
#include "ape/decode/LastFrameAudioEnd.h"
#include "ape/tag/CAPETagStore.h"
#include "api/HostIo.h"
#include "api/PublicErrors.h"
#include "engine/ErrorCode.h"
#include "engine/SampleFormatSink.h"

using audiodec::CAPEDecompress;
using audiodec::CAPEInfo;
using audiodec::ToPublicError;

namespace {

// Copies the stored (or generated) WAV header or the trailer: bytes copied, -1 when it does not
// fit.
template <typename Copy>
int CopyWavPart(CAPEDecompress& decompress, int32_t length, uint8_t* destination, int capacity,
                Copy copy) {
    if (length < 0 || length > capacity) {
        return -1;
    }
    // Tested before the destination, so an empty part succeeds even with a null buffer.
    if (length == 0) {
        return 0;
    }
    if (destination == nullptr) {
        return -1;
    }
    return copy(decompress, destination, capacity) == 0 ? length : -1;
}

}  // namespace

namespace audiodec {

bool FinishApeSetup(ApeDecoder* decoder, std::unique_ptr<CAPEInfo> info, int infoError,
                    HistorySource* stream) {
    ErrorCode failure = ERR_SUCCESS;
    // The sample format and vector level are handed over here, which is why their setters refuse
    // once a Setup has begun.
    decoder->decompress = StartApeDecoder(std::move(info), infoError, stream, decoder->sampleFormat,
                                          decoder->vectorLevel, &failure);
    if (!decoder->decompress) {
        decoder->Fail(ToPublicError(failure));
        return false;
    }
    // A borrowed pointer: it must not be used after decompress is gone.
    decoder->info = decoder->decompress->Info();
    decoder->decompress->SetThreads(decoder->threads);
    // Where the header does not say where the audio ends, a tag edit decodes the last frame to
    // find out before it cuts.
    if (CAPETagStore* tag = decoder->info->Tag(); tag != nullptr) {
        tag->SetExactAudioEnd(
            std::make_unique<LastFrameAudioEnd>(decoder->info->IO(), decoder->vectorLevel));
    }
    const int32_t blockSize =
        OutputBlockBytes(decoder->decompress->Format(), decoder->sampleFormat);
    const auto blockBytes = static_cast<size_t>(blockSize);
    // Ready() asks for this buffer as well as the decoder, so a failed allocation leaves the
    // handle not ready although decompress is already set.
    decoder->blockBuffer.reset(new (std::nothrow) uint8_t[blockBytes]());
    if (!decoder->blockBuffer) {
        decoder->Fail(AUDIODEC_E_NO_MEMORY);
        return false;
    }
    decoder->blockSize = blockSize;
    return true;
}

}  // namespace audiodec

// The public code is kept apart from `error`, which later failures overwrite, so that Usable can
// report the same cause each time.
int ApeDecoder::Broken(int internal) noexcept {
    broken = true;
    brokenError = ToPublicError(internal);
    return Fail(brokenError);
}

int ApeDecoder::SetSampleFormat(int format) {
    if (setupCalled) {
        return Fail(AUDIODEC_E_FAILED);
    }
    switch (format) {
        case AUDIODEC_SAMPLE_DEFAULT:
        case AUDIODEC_SAMPLE_F32:
        case AUDIODEC_SAMPLE_S32:
            // The cast needs the public constants and the SampleFormat values to agree. A refused
            // format leaves the earlier choice standing.
            sampleFormat = static_cast<audiodec::SampleFormat>(format);
            return 0;
        default:
            return Fail(AUDIODEC_E_ARGUMENT);
    }
}

int ApeDecoder::SetThreads(int count) {
    if (setupCalled) {
        return Fail(AUDIODEC_E_FAILED);
    }
    if (count < 0) {
        return Fail(AUDIODEC_E_ARGUMENT);
    }
    threads = count;
    return 0;
}

// Gives back the level after clamping, which may differ from the one asked for. A refusal is a
// plain -1 and leaves `error` as it was.
int ApeDecoder::ForceSimd(const char* form) {
    audiodec::CpuLevel wanted = audiodec::CpuLevel::Plain;
    if (setupCalled || !audiodec::ParseCpuLevel(form, &wanted)) {
        return -1;
    }
    vectorLevel = audiodec::ClampCpuLevel(wanted);
    return static_cast<int>(vectorLevel);
}

// Unlike the format and thread setters, this returns its code without recording it in `error`. A
// null name skips the lookup and goes to Set as it is.
int ApeDecoder::SetCodePage(const char* name) {
    if (setupCalled) {
        return AUDIODEC_E_FAILED;
    }
    if (name != nullptr && !audiodec::IsKnownCodePage(name)) {
        return AUDIODEC_E_ARGUMENT;
    }
    return codePage.Set(name) ? AUDIODEC_OK : AUDIODEC_E_ARGUMENT;
}

bool ApeDecoder::BeginSetup(const void* argument) {
    if (setupCalled) {
        Fail(AUDIODEC_E_FAILED);
        return false;
    }
    if (argument == nullptr) {
        Fail(AUDIODEC_E_ARGUMENT);
        return false;
    }
    // Set before anything is opened, so a Setup that fails later cannot be tried again on this
    // handle. A null argument is refused above and still leaves room for a proper call.
    setupCalled = true;
    return true;
}

void ApeDecoder::AbandonSetup() noexcept {
    // Dropping the buffer is enough to make Ready() false, whether or not decompress was made. A
    // cause recorded earlier is kept; the general failure only fills in where there is none.
    blockBuffer.reset();
    if (error == 0) {
        Fail(AUDIODEC_E_FAILED);
    }
}

bool ApeDecoder::SetupPath(const char16_t* path) {
    int infoError = 0;
    // Constructed in a statement of its own because infoError is passed on by value: inside one
    // call, the copy could be taken before the constructor had written it.
    auto analysed = std::make_unique<CAPEInfo>(&infoError, path);
    return audiodec::FinishApeSetup(this, std::move(analysed), infoError, nullptr);
}

bool ApeDecoder::SetupUtf8(const char* path) {
    audiodec::ErrorCode failure = audiodec::ERR_SUCCESS;
    audiodec::ApeFile file = audiodec::OpenApeFile(path, &failure);
    if (!file.io) {
        Fail(ToPublicError(failure));
        return false;
    }
    int infoError = 0;
    auto analysed = std::make_unique<CAPEInfo>(&infoError, std::move(file.io), file.readTagNow);
    return audiodec::FinishApeSetup(this, std::move(analysed), infoError, nullptr);
}

bool ApeDecoder::SetupSource(std::unique_ptr<audiodec::ByteSource> source, bool fromHost) {
    if (!source) {
        Fail(AUDIODEC_E_NO_MEMORY);
        return false;
    }
    audiodec::ErrorCode failure = audiodec::ERR_SUCCESS;
    audiodec::ApeFile file = audiodec::OpenApeFile(std::move(source), &failure);
    if (!file.io) {
        Fail(ToPublicError(failure));
        return false;
    }
    // The handle keeps plain pointers to objects that the opened file owns. They are taken before
    // file.io is moved into the CAPEInfo, which keeps those objects alive.
    stream = file.stream;
    // Stays null for memory input, so Read asks only a host's input whether it failed.
    hostInput = fromHost ? file.input : nullptr;
    seekable = file.stream == nullptr;
    int infoError = 0;
    auto analysed = std::make_unique<CAPEInfo>(&infoError, std::move(file.io), file.readTagNow);
    return audiodec::FinishApeSetup(this, std::move(analysed), infoError, file.stream);
}

bool ApeDecoder::SetupMemory(const void* data, size_t bytes) {
    return SetupSource(audiodec::OpenMemorySource(data, bytes), false);
}

bool ApeDecoder::SetupIo(const AudiodecIo& io, void* user) {
    return SetupSource(audiodec::OpenHostSource(io, user), true);
}

// Records the failure again as well as returning it, so `error` matches the latest refused call.
// Success does not clear an older error.
int ApeDecoder::Usable() {
    if (!Ready()) {
        return Fail(AUDIODEC_E_FAILED);
    }
    if (broken) {
        return Fail(brokenError);
    }
    return 0;
}

// Returns bytes, not blocks: with a blockSize of 4, one block gives 4 and none gives 0. Failures
// give -1, with the public code left in `error`.
int ApeDecoder::DecodeBlock() {
    // A block ready in the stream's own format: a copy, as the read below would make it.
    if (sampleFormat == audiodec::SampleFormat::Default && Ready() && !broken &&
        decompress->TakeReadyBlock(blockBuffer.get())) {
        return blockSize;
    }
    if (Usable() != 0) {
        return -1;
    }
    // A count taken before the read shows whether this very call lost a frame to the input, as
    // opposed to an earlier one.
    const int64_t lostBefore = decompress->FramesLostToInput();
    int64_t retrieved = 0;
    const int result = ReadApeBlocks(*decompress, blockBuffer.get(), sampleFormat, 1, &retrieved,
                                     CAPEDecompress::Schedule::Ahead);
    if (result == audiodec::ERR_BAD_CHECKSUM) {
        // A damaged frame reports once and decoding goes on; one the input lost says so.
        reportedDamage = decompress->LastDamagedFrame();
        Fail(decompress->FramesLostToInput() != lostBefore ? AUDIODEC_E_IO : AUDIODEC_E_DAMAGED);
        return -1;
    }
    if (result != 0) {
        // A decoder that could not be built stays failed.
        Broken(result);
        return -1;
    }
    return blockSize * static_cast<int>(retrieved);
}

// Damage does not stop a bulk read: the count of frames delivered is still returned, and the
// damage shows only in `error` and reportedDamage. Zero frames may come with a null destination.
int ApeDecoder::Read(void* destination, int frames) {
    if (const int unusable = Usable()) {
        return unusable;
    }
    if (frames < 0 || (frames > 0 && destination == nullptr)) {
        return Fail(AUDIODEC_E_ARGUMENT);
    }
    CAPEDecompress& d = *decompress;
    const int64_t damagedBefore = d.DamagedFramesDelivered();
    const int64_t lostBefore = d.FramesLostToInput();
    int64_t retrieved = 0;
    const int result = ReadApeBlocks(d, destination, sampleFormat, frames, &retrieved,
                                     CAPEDecompress::Schedule::OnDemand);
    // A bad checksum is the one failure that leaves the handle usable; any other result breaks it
    // for good.
    if (result != 0 && result != audiodec::ERR_BAD_CHECKSUM) {
        return Broken(result);
    }
    if (d.DamagedFramesDelivered() != damagedBefore) {
        reportedDamage = d.LastDeliveredDamage();
        Fail(AUDIODEC_E_DAMAGED);
    }
    // What the input could not deliver became fill; the cause is kept.
    if (d.FramesLostToInput() != lostBefore || (hostInput != nullptr && hostInput->Failed())) {
        // Comes after the damage report so that it wins: when one read raises both counters,
        // `error` ends as the I/O code, while reportedDamage still names the frame.
        Fail(AUDIODEC_E_IO);
    }
    return static_cast<int>(retrieved);
}

int ApeDecoder::SeekFrame(int64_t frame) {
    if (const int unusable = Usable()) {
        return unusable;
    }
    if (!seekable) {
        return Fail(AUDIODEC_E_UNSEEKABLE);
    }
    const int result = decompress->SeekExact(frame);
    // The listed failures concern this one seek, so the handle stays usable and another seek may
    // be tried. A result not listed here marks it broken, and later reads and seeks are refused.
    switch (result) {
        case 0:
            return 0;
        case audiodec::ERR_BAD_ARGUMENT:
        case audiodec::ERR_READ_FAILED:
        case audiodec::ERR_OUT_OF_MEMORY:
            return Fail(ToPublicError(result));
        case audiodec::ERR_UNDEFINED:
            // The blocks in front of the target could not all be decoded.
            return Fail(AUDIODEC_E_FAILED);
        default:
            return Broken(result);
    }
}

// Gives only 0 or -1, with the cause in `error`. Unlike SeekFrame, no failure here marks the
// handle broken.
int ApeDecoder::Seek(int block) {
    if (Usable() != 0) {
        return -1;
    }
    if (!seekable) {
        Fail(AUDIODEC_E_UNSEEKABLE);
        return -1;
    }
    const int result = decompress->SeekToBlock(block);
    if (result != 0) {
        Fail(ToPublicError(result));
    }
    return result == 0 ? 0 : -1;
}

// A handle that is not ready and an id without a value both give -1, and neither is recorded in
// `error`.
int ApeDecoder::Value(int id) {
    // Only the numeric ids: those that carry addresses have exports of their own.
    return Ready() ? decompress->Value(id).value_or(-1) : -1;
}

// The decoder is asked only for the ids listed and for frames from 0 to frameCount - 1: with 10
// frames, 9 is answered and 10 gives -1.
int ApeDecoder::FrameValue(int id, int frame) {
    if (!Ready()) {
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
    if (frame < 0 || frame >= info->Facts().frameCount) {
        return -1;
    }
    return decompress->Value(id, frame).value_or(-1);
}

// Asks for Ready() rather than Usable(), so the header can still be copied after decoding has
// broken. A buffer that is too small gives -1 without touching `error`.
int ApeDecoder::CopyWavHeader(uint8_t* destination, int capacity) {
    if (!Ready()) {
        return -1;
    }
    return CopyWavPart(
        *decompress, decompress->WavHeaderLength(), destination, capacity,
        [](CAPEDecompress& d, uint8_t* out, int room) { return d.CopyWavHeader(out, room); });
}

int ApeDecoder::CopyWavTrailer(uint8_t* destination, int capacity) {
    if (!Ready()) {
        return -1;
    }
    const int32_t length = decompress->WavTrailerLength();
    // An unseekable input is refused only when there is a trailer to fetch; with none, the copy
    // below returns 0 as usual.
    if (!seekable && length > 0) {
        // The trailer lies at the far end of the input.
        Fail(AUDIODEC_E_UNSEEKABLE);
        return -1;
    }
    return CopyWavPart(
        *decompress, length, destination, capacity,
        [](CAPEDecompress& d, uint8_t* out, int room) { return d.CopyWavTrailer(out, room); });
}

// Null when the handle is not ready or the file has no tag store. The code page is handed over on
// each call, before the caller can reach the store; it cannot have changed since Setup, because
// SetCodePage refuses from then on.
CAPETagStore* ApeDecoder::Tag() {
    if (!Ready()) {
        return nullptr;
    }
    CAPETagStore* tag = info->Tag();
    if (tag != nullptr) {
        tag->SetCodePage(codePage);
    }
    return tag;
}
