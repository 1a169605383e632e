// The Ogg Vorbis family's exports: the classic block loop and the host interface, on the Ogg
// engine with the classic face's options.
#include <cerrno>
#include <climits>
#include <memory>
#include <new>
#include <utility>

#include "api/ExportGuard.h"
#include "api/HostIo.h"
#include "api/OggDecoder.h"
#include "api/PublicErrors.h"
#include "io/ByteSource.h"

using namespace audiodec;

// Stores the public code for an internal cause in the handle and returns it, so a caller can note
// and return in one step: Fail(ERR_BAD_ARGUMENT) leaves and returns AUDIODEC_E_ARGUMENT. A later
// success does not reset lastError, so a host reads it after a call that reported trouble.
int OggDecoder::Fail(int internal) {
    lastError = ToPublicError(internal);
    return lastError;
}

namespace {

// False for a null handle and for one whose setup has not succeeded yet; the exports test this
// before they dereference engine.
bool IsReady(const OggDecoder* decoder) {
    return decoder != nullptr && decoder->engine != nullptr;
}

// The cause goes to the handle, when there is one.
auto NoteOn(OggDecoder* decoder) {
    // The pointer is captured by value, so the callable outlives this function but must not be
    // used after the handle is deleted.
    return [decoder](ErrorCode cause) noexcept {
        if (decoder != nullptr) {
            decoder->Fail(cause);
        }
    };
}

// Shared last step of the three setup calls. On failure engine stays null, so the same handle can
// be set up again with another source.
bool Attach(OggDecoder* decoder, std::unique_ptr<ByteSource> source) {
    if (!source) {
        decoder->Fail(ERR_OUT_OF_MEMORY);
        return false;
    }
    // Allocated before the engine is opened: once engine is set nothing further can fail, so an
    // open handle has its block buffer too. The nothrow form turns a failed allocation into a null
    // that can be reported.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[OggDecoder::kBufferBytes]);
    if (!buffer) {
        decoder->Fail(ERR_OUT_OF_MEMORY);
        return false;
    }
    EngineOptions options;
    // The format is handed over here, at open, which is why OggDecoderSetSampleFormat refuses once
    // an engine exists.
    options.sampleFormat = decoder->sampleFormat;
    Report failure;
    decoder->engine = OggEngine::Open(std::move(source), options, OggOptions{}, &failure);
    if (!decoder->engine) {
        decoder->Fail(failure.code);
        return false;
    }
    decoder->pcm = std::move(buffer);
    return true;
}

// Read with the classic notes: a hole skipped or a stream cut short leaves AUDIODEC_E_DAMAGED.
int ReadFrames(OggDecoder* decoder, void* destination, int frames) {
    const int64_t got = decoder->engine->Read(destination, frames);
    const ErrorCode noted = decoder->engine->LastReport().code;
    // The report is checked even when frames arrived: 1000 frames delivered over a hole return
    // 1000, and the damage shows only through OggDecoderGetError.
    if (got < 0 || noted != ERR_SUCCESS) {
        decoder->Fail(noted);
    }
    return got < 0 ? decoder->lastError : static_cast<int>(got);
}

// DecodeBlock's block when it has to come from Read: bytes in pcm, or a libvorbisfile code.
int DecodeBlockThroughRead(OggDecoder* decoder) {
    const StreamFacts facts = decoder->engine->Facts();
    // For 16-bit stereo this is 2 * (16 / 8) = 4 bytes; the buffer size divided by it rounds down,
    // so the frames asked for fit in pcm.
    const int frameBytes = facts.channels * (facts.bitsPerSample / 8);
    // Also keeps the division below from dividing by zero.
    if (frameBytes <= 0) {
        return OV_EINVAL;
    }
    const int got = ReadFrames(decoder, decoder->pcm.get(),
                               static_cast<int>(OggDecoder::kBufferBytes) / frameBytes);
    if (got < 0) {
        // A failure that did not start in libvorbisfile leaves no negative code here; OV_EFAULT
        // then stands in, so that the caller still gets an error and not an end of stream.
        const long code = decoder->engine->LastVorbisError();
        return code < 0 ? static_cast<int>(code) : OV_EFAULT;
    }
    // The block is of the format the frames came in.
    const StreamFacts after = decoder->engine->Facts();
    return got * after.channels * (after.bitsPerSample / 8);
}

}  // namespace

extern "C" {

// Ownership passes to the host, which gives the handle back through OggDecoderDelete. The new
// handle has no stream until one of the setup calls succeeds.
AUDIODEC_API OggDecoder* OggDecoderNew(void) {
    return GuardExport(static_cast<OggDecoder*>(nullptr), NoteNothing,
                       [] { return std::make_unique<OggDecoder>().release(); });
}

AUDIODEC_API bool OggDecoderSetup(OggDecoder* decoder, const char* path) {
    // Once a stream is open the handle keeps it; replacing it would leave the host's buffer
    // pointer describing a different file.
    if (decoder == nullptr || decoder->engine) {
        // Nothing is noted in this case, so the lastError of an already open handle stays as it
        // was.
        return false;
    }
    return GuardExport(false, NoteOn(decoder), [&] {
        if (path == nullptr) {
            decoder->Fail(ERR_BAD_ARGUMENT);
            return false;
        }
        // The empty name is a file that is not there, as it has always been here.
        if (*path == '\0') {
            decoder->Fail(ErrorFromErrno(ENOENT, ERR_READ_FAILED));
            return false;
        }
        ErrorCode error = ERR_SUCCESS;
        std::unique_ptr<ByteSource> source = OpenFileSource(path, &error);
        if (!source) {
            decoder->Fail(error);
            return false;
        }
        return Attach(decoder, std::move(source));
    });
}

// Null until a setup has succeeded. The handle owns the buffer and keeps the same one until it is
// deleted, but each OggDecoderDecodeBlock overwrites its contents.
AUDIODEC_API uint8_t* OggDecoderGetBuffer(OggDecoder* decoder) {
    return GuardExport(static_cast<uint8_t*>(nullptr), NoteNothing,
                       [&] { return decoder != nullptr ? decoder->pcm.get() : nullptr; });
}

// Returns the bytes now in the handle's buffer, 0 at the end, or a negative libvorbisfile code
// rather than an AUDIODEC_E_ one.
AUDIODEC_API int OggDecoderDecodeBlock(OggDecoder* decoder) {
    if (!IsReady(decoder)) {
        return OV_EINVAL;
    }
    return GuardExport(OV_EFAULT, NoteOn(decoder), [&] {
        OggEngine& engine = *decoder->engine;
        if (!engine.CanDecodeRaw()) {
            // Another sample format, or frames a Read held back: the block comes from Read.
            return DecodeBlockThroughRead(decoder);
        }
        const int bytes = engine.DecodeRaw(decoder->pcm.get(), OggDecoder::kBufferBytes);
        // A plain 0 looks the same for a normal end and a truncated stream; the engine's report
        // tells them apart, and the host learns it from OggDecoderGetError.
        if (bytes == 0 && engine.LastReport().code != ERR_SUCCESS) {
            decoder->Fail(engine.LastReport().code);  // a stream cut short
        }
        return bytes;
    });
}

AUDIODEC_API int OggDecoderGetLength(OggDecoder* decoder) {
    if (!IsReady(decoder)) {
        return OV_EINVAL;
    }
    return GuardExport(OV_EINVAL, NoteOn(decoder), [&] {
        const double seconds = decoder->engine->Seconds();
        // A damaged last page can claim an absurd length; keep the conversion defined.
        if (!(seconds < static_cast<double>(INT_MAX))) {
            return seconds > 0 ? INT_MAX : OV_EINVAL;
        }
        // The fraction is dropped: 183.9 seconds are reported as 183.
        return static_cast<int>(seconds);
    });
}

// The rate belongs to the frames the next read delivers, so in a chained file it can change
// between reads. 0 means no open stream, and no error is noted.
AUDIODEC_API int OggDecoderGetSampleRate(OggDecoder* decoder) {
    return GuardExport(0, NoteNothing,
                       [&] { return IsReady(decoder) ? decoder->engine->Facts().sampleRate : 0; });
}

AUDIODEC_API int OggDecoderGetChannels(OggDecoder* decoder) {
    return GuardExport(0, NoteNothing,
                       [&] { return IsReady(decoder) ? decoder->engine->Facts().channels : 0; });
}

AUDIODEC_API void OggDecoderDelete(OggDecoder* decoder) {
    GuardExport(0, NoteNothing, [&] {
        // Taking ownership destroys the handle at the end of the scope, and a null handle is a
        // no-op. Pointers from OggDecoderGetBuffer dangle afterwards.
        std::unique_ptr<OggDecoder> owned(decoder);
        return 0;
    });
}

AUDIODEC_API int OggDecoderSetSampleFormat(OggDecoder* decoder, int format) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    return GuardExport<int>(AUDIODEC_E_FAILED, NoteOn(decoder), [&]() -> int {
        // Must come before setup. ERR_UNDEFINED has no public code of its own, so the host sees
        // AUDIODEC_E_FAILED.
        if (decoder->engine) {
            return decoder->Fail(ERR_UNDEFINED);
        }
        switch (format) {
            case AUDIODEC_SAMPLE_DEFAULT:
                decoder->sampleFormat = SampleFormat::Default;
                return AUDIODEC_OK;
            case AUDIODEC_SAMPLE_F32:
                decoder->sampleFormat = SampleFormat::Float32;
                return AUDIODEC_OK;
            case AUDIODEC_SAMPLE_S32:
                decoder->sampleFormat = SampleFormat::Int32;
                return AUDIODEC_OK;
            // An unknown value leaves the format chosen earlier in place.
            default:
                return decoder->Fail(ERR_BAD_ARGUMENT);
        }
    });
}

AUDIODEC_API bool OggDecoderSetupMemory(OggDecoder* decoder, const void* data, size_t bytes) {
    if (decoder == nullptr || decoder->engine) {
        return false;
    }
    // A null pointer with a size of 0 is let through as an empty input, and the open then decides
    // what it is.
    if (data == nullptr && bytes > 0) {
        decoder->Fail(ERR_BAD_ARGUMENT);
        return false;
    }
    return GuardExport(false, NoteOn(decoder),
                       [&] { return Attach(decoder, OpenMemorySource(data, bytes)); });
}

AUDIODEC_API bool OggDecoderSetupIo(OggDecoder* decoder, const AudiodecIo* io, void* user) {
    if (decoder == nullptr || decoder->engine) {
        return false;
    }
    // Tested before *io is dereferenced below. Of the callbacks, only read is required here.
    if (io == nullptr || io->read == nullptr) {
        decoder->Fail(ERR_BAD_ARGUMENT);
        return false;
    }
    return GuardExport(false, NoteOn(decoder),
                       [&] { return Attach(decoder, OpenHostSource(*io, user)); });
}

// The destination needs room for frames times channels times bytes per sample: 500 frames of
// 16-bit stereo take 2000 bytes. Returns the frames delivered, 0 at the end, or a negative public
// code.
AUDIODEC_API int OggDecoderRead(OggDecoder* decoder, void* destination, int frames) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    if (!IsReady(decoder)) {
        return decoder->Fail(ERR_UNDEFINED);
    }
    // A null destination is accepted when 0 frames are asked for.
    if (frames < 0 || (destination == nullptr && frames > 0)) {
        return decoder->Fail(ERR_BAD_ARGUMENT);
    }
    return GuardExport<int>(AUDIODEC_E_NO_MEMORY, NoteOn(decoder),
                            [&] { return ReadFrames(decoder, destination, frames); });
}

// Every failure returns -1; for a handle that exists, OggDecoderGetError gives the cause.
AUDIODEC_API int64_t OggDecoderGetTotalFrames(OggDecoder* decoder) {
    if (decoder == nullptr) {
        return -1;
    }
    if (!IsReady(decoder)) {
        decoder->Fail(ERR_UNDEFINED);
        return -1;
    }
    return GuardExport(int64_t{-1}, NoteOn(decoder), [&]() -> int64_t {
        if (!decoder->engine->Facts().seekable) {
            decoder->Fail(ERR_UNSEEKABLE);
            return -1;
        }
        const int64_t total = decoder->engine->PcmTotal();
        if (total < 0) {
            // A negative total is a libvorbisfile code and not a count, so it is translated before
            // it is noted.
            decoder->Fail(FromVorbisfile(static_cast<long>(total)));
            return -1;
        }
        return total;
    });
}

AUDIODEC_API int OggDecoderSeekFrame(OggDecoder* decoder, int64_t frame) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    if (!IsReady(decoder)) {
        return decoder->Fail(ERR_UNDEFINED);
    }
    return GuardExport<int>(AUDIODEC_E_FAILED, NoteOn(decoder), [&] {
        const ErrorCode result = decoder->engine->Seek(frame);
        return result != ERR_SUCCESS ? decoder->Fail(result) : AUDIODEC_OK;
    });
}

// Returns -1 without a note when no stream is open, so asking for the position does not disturb
// lastError.
AUDIODEC_API int64_t OggDecoderTellFrame(OggDecoder* decoder) {
    return GuardExport(int64_t{-1}, NoteNothing, [&]() -> int64_t {
        return IsReady(decoder) ? decoder->engine->Tell() : -1;
    });
}

// Reading the error does not clear it. A null handle has nowhere to keep one and yields
// AUDIODEC_E_ARGUMENT.
AUDIODEC_API int OggDecoderGetError(OggDecoder* decoder) {
    return GuardExport<int>(AUDIODEC_E_FAILED, NoteNothing, [&]() -> int {
        return decoder != nullptr ? decoder->lastError : AUDIODEC_E_ARGUMENT;
    });
}

}  // extern "C"
