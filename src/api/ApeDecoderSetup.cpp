// The APE handle's life: making it, the ways of opening a file, the choices made before that,
// its error and its end.
#include <algorithm>
#include <memory>
#include <new>

#include "ape/decode/LastFrameAudioEnd.h"
#include "ape/tag/CAPETagStore.h"
#include "api/ApeDecoder.h"
#include "api/PublicErrors.h"
#include "audiodec.h"
#include "io/CCallbackIO.h"
#include "io/CMemoryViewIO.h"
#include "io/CWinFileIO.h"
#include "io/ErrorCodes.h"

using audiodec::CAPEDecompress;
using audiodec::CAPEInfo;
using audiodec::ToPublicError;

namespace {

// A damaged frame's decoding may read on past the frame's end before its check fails: at most
// about 11 bytes per residual. A stream keeps that much (within sane bounds), so that the next
// frame is found again without seeking back in the host's input.
constexpr size_t kMaxStreamHistory = size_t{16} << 20;

size_t HistoryFor(const audiodec::APEStreamInfo& facts) {
    const int64_t largestFrame =
        facts.frameCount > 1 ? facts.blocksPerFrame : facts.lastFrameBlocks;
    const int64_t overrun = 11 * int64_t{std::max(facts.channelCount, 1)} * largestFrame;
    return static_cast<size_t>(std::clamp<int64_t>(
        overrun + (int64_t{1} << 17), audiodec::CCallbackIO::kDefaultHistory, kMaxStreamHistory));
}

// Refuses a Setup that cannot start: a null handle, a second Setup, a null argument.
bool BeginSetup(ApeDecoder* decoder, const void* argument) {
    if (decoder == nullptr) {
        return false;
    }
    if (decoder->setupCalled) {
        decoder->Fail(AUDIODEC_E_FAILED);
        return false;
    }
    if (argument == nullptr) {
        decoder->Fail(AUDIODEC_E_ARGUMENT);
        return false;
    }
    decoder->setupCalled = true;
    return true;
}

// Every Setup runs its body here: nothing thrown leaves the export, and a failure leaves no
// half-made decoder behind.
template <typename Body>
bool GuardedSetup(ApeDecoder* decoder, Body body) {
    try {
        if (body()) {
            return true;
        }
    } catch (const std::bad_alloc&) {
        decoder->Fail(AUDIODEC_E_NO_MEMORY);
    } catch (...) {
        decoder->Fail(AUDIODEC_E_FAILED);
    }
    decoder->blockBuffer.reset();
    if (decoder->error == 0) {
        decoder->Fail(AUDIODEC_E_FAILED);
    }
    return false;
}

}  // namespace

namespace audiodec {

bool FinishApeSetup(ApeDecoder* decoder, std::unique_ptr<CAPEInfo> info, int infoError,
                    CCallbackIO* stream) {
    decoder->ownedInfo = std::move(info);
    decoder->info = decoder->ownedInfo.get();
    if (infoError != 0) {
        const ErrorCode cause = decoder->info->Cause();
        decoder->Fail(ToPublicError(cause != ERR_SUCCESS ? cause : ERR_BAD_INPUT_FILE));
        return false;
    }
    int error = 0;
    decoder->decompress = std::make_unique<CAPEDecompress>(&error, std::move(decoder->ownedInfo),
                                                           -1, -1, decoder->vectorLevel);
    if (error != 0) {
        const ErrorCode cause = decoder->decompress->Cause();
        decoder->Fail(ToPublicError(cause != ERR_SUCCESS ? cause : ERR_UNSUPPORTED));
        return false;
    }
    decoder->decompress->SetThreads(decoder->threads);
    // Where the header does not say where the audio ends, a tag edit decodes the last frame to
    // find out before it cuts.
    if (CAPETagStore* tag = decoder->info->Tag(); tag != nullptr) {
        tag->SetExactAudioEnd(
            std::make_unique<LastFrameAudioEnd>(decoder->info->IO(), decoder->vectorLevel));
    }
    if (stream != nullptr && !stream->KeepHistory(HistoryFor(decoder->info->Facts()))) {
        decoder->Fail(AUDIODEC_E_NO_MEMORY);
        return false;
    }
    const int32_t blockSize =
        OutputBlockBytes(decoder->decompress->Format(), decoder->sampleFormat);
    if (blockSize <= 0) {
        decoder->Fail(AUDIODEC_E_UNSUPPORTED);
        return false;
    }
    const auto blockBytes = static_cast<size_t>(blockSize);
    decoder->blockBuffer.reset(new (std::nothrow) uint8_t[blockBytes]());
    if (!decoder->blockBuffer) {
        decoder->Fail(AUDIODEC_E_NO_MEMORY);
        return false;
    }
    decoder->blockSize = blockSize;
    return true;
}

}  // namespace audiodec

extern "C" {

ApeDecoder* ApeDecoderNew(void) {
    return new (std::nothrow) ApeDecoder();
}

bool ApeDecoderSetup(ApeDecoder* decoder, const char16_t* path) {
    if (!BeginSetup(decoder, path)) {
        return false;
    }
    return GuardedSetup(decoder, [&] {
        int error = 0;
        auto info = std::make_unique<CAPEInfo>(&error, path);
        return audiodec::FinishApeSetup(decoder, std::move(info), error, nullptr);
    });
}

bool ApeDecoderSetupUtf8(ApeDecoder* decoder, const char* path) {
    if (!BeginSetup(decoder, path)) {
        return false;
    }
    return GuardedSetup(decoder, [&] {
        // As by the UTF-16 path: a tag edit a crash interrupted is finished before anything
        // reads the file.
        audiodec::RecoverInterruptedTagEdit(audiodec::SystemTagFileSystem(), path);
        auto file = std::make_unique<audiodec::CWinFileIO>();
        if (file->OpenUtf8(path) != 0) {
            decoder->Fail(ToPublicError(file->OpenError()));
            return false;
        }
        int error = 0;
        auto info =
            std::make_unique<CAPEInfo>(&error, std::move(file), !CAPEInfo::ReadsTagLazily(path));
        return audiodec::FinishApeSetup(decoder, std::move(info), error, nullptr);
    });
}

bool ApeDecoderSetupMemory(ApeDecoder* decoder, const void* data, size_t bytes) {
    // No bytes at all need no address.
    if (!BeginSetup(decoder, bytes == 0 && data == nullptr ? decoder : data)) {
        return false;
    }
    return GuardedSetup(decoder, [&] {
        int error = 0;
        auto info = std::make_unique<CAPEInfo>(
            &error, std::make_unique<audiodec::CMemoryViewIO>(data, bytes));
        return audiodec::FinishApeSetup(decoder, std::move(info), error, nullptr);
    });
}

bool ApeDecoderSetupIo(ApeDecoder* decoder, const AudiodecIo* io, void* user) {
    if (!BeginSetup(decoder, io != nullptr && io->read != nullptr ? io : nullptr)) {
        return false;
    }
    return GuardedSetup(decoder, [&] {
        audiodec::StreamCallbacks callbacks;
        callbacks.read = io->read;
        callbacks.seek = io->seek;
        callbacks.tell = io->tell;
        auto stream = std::make_unique<audiodec::CCallbackIO>(callbacks, user);
        audiodec::CCallbackIO* raw = stream.get();
        decoder->stream = raw;
        decoder->seekable = raw->Seekable();
        int error = 0;
        auto info = std::make_unique<CAPEInfo>(&error, std::move(stream));
        return audiodec::FinishApeSetup(decoder, std::move(info), error,
                                        decoder->seekable ? nullptr : raw);
    });
}

int ApeDecoderSetSampleFormat(ApeDecoder* decoder, int format) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    if (decoder->setupCalled) {
        return decoder->Fail(AUDIODEC_E_FAILED);
    }
    switch (format) {
        case AUDIODEC_SAMPLE_DEFAULT:
        case AUDIODEC_SAMPLE_F32:
        case AUDIODEC_SAMPLE_S32:
            decoder->sampleFormat = static_cast<audiodec::SampleFormat>(format);
            return 0;
        default:
            return decoder->Fail(AUDIODEC_E_ARGUMENT);
    }
}

int ApeDecoderSetThreads(ApeDecoder* decoder, int threads) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    if (decoder->setupCalled) {
        return decoder->Fail(AUDIODEC_E_FAILED);
    }
    if (threads < 0) {
        return decoder->Fail(AUDIODEC_E_ARGUMENT);
    }
    decoder->threads = threads;
    return 0;
}

int ApeDecoderForceSimd(ApeDecoder* decoder, const char* form) {
    audiodec::CpuLevel wanted = audiodec::CpuLevel::Plain;
    if (decoder == nullptr || decoder->setupCalled || !audiodec::ParseCpuLevel(form, &wanted)) {
        return -1;
    }
    decoder->vectorLevel = audiodec::ClampCpuLevel(wanted);
    return static_cast<int>(decoder->vectorLevel);
}

int ApeDecoderGetError(ApeDecoder* decoder) {
    return decoder != nullptr ? decoder->error : AUDIODEC_E_ARGUMENT;
}

void ApeDecoderDelete(ApeDecoder* decoder) {
    // The frame decoder destroys the CAPEInfo it owns; a handle without one destroys its own.
    const std::unique_ptr<ApeDecoder> owned(decoder);
}

}  // extern "C"
