// The MP3 family's exports: the classic lifecycle (New, Setup, GetBuffer, DecodeBlock, Delete)
// and its additions (memory and host input, bulk reads, exact positions and lengths, the output's
// format), every one through GuardExport.
#include <memory>

#include "api/ExportGuard.h"
#include "api/HostIo.h"
#include "api/MP3Decoder.h"
#include "api/PublicErrors.h"

using namespace audiodec;

namespace {

// Where a guarded export keeps the cause of what it caught: on the handle.
auto NoteOn(MP3Decoder* decoder) {
    // The lambda keeps the raw handle pointer, so callers test for null before they build it. It
    // is noexcept because a throw from Fail would then end the process instead of passing into the
    // host.
    return [decoder](ErrorCode cause) noexcept { decoder->Fail(cause); };
}

// A query of the handle: a null handle gives `absent`, and so does anything thrown.
template <typename Result, typename Work>
Result Query(MP3Decoder* decoder, Result absent, Work&& work) {
    // Tested before the guard, because the work takes the handle by reference and a null one could
    // not be bound to it.
    if (decoder == nullptr) {
        return absent;
    }
    // NoteNothing stands where the changing exports pass NoteOn: a query that throws reports
    // through its return value alone.
    return GuardExport(absent, NoteNothing, [&] { return work(*decoder); });
}

// The shared gate of the option setters, which may change options only until setUp is true. It
// returns AUDIODEC_OK to let the setter go on, or else the code the setter must return unchanged.
// A null handle has nowhere to record an error, so it just gets the code.
int BeforeSetup(MP3Decoder* decoder) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    if (decoder->setUp) {
        return decoder->Fail(ERR_UNDEFINED);
    }
    return AUDIODEC_OK;
}

}  // namespace

extern "C" {

AUDIODEC_API MP3Decoder* MP3DecoderNew(void) {
    // The cast gives the fallback the handle's pointer type, since a bare nullptr has a type of
    // its own. release() passes ownership to the host, which must give the handle back through
    // MP3DecoderDelete.
    return GuardExport(static_cast<MP3Decoder*>(nullptr), NoteNothing,
                       [] { return std::make_unique<MP3Decoder>().release(); });
}

AUDIODEC_API bool MP3DecoderSetup(MP3Decoder* decoder, const char* path) {
    if (decoder == nullptr) {
        return false;
    }
    return GuardExport(false, NoteOn(decoder), [&] { return decoder->Setup(path); });
}

AUDIODEC_API uint8_t* MP3DecoderGetBuffer(MP3Decoder* decoder) {
    return Query(decoder, static_cast<uint8_t*>(nullptr), [](MP3Decoder& d) { return d.Buffer(); });
}

AUDIODEC_API int MP3DecoderDecodeBlock(MP3Decoder* decoder) {
    // This test has to precede NoteOn(decoder), whose lambda would call Fail through the null
    // pointer. The null case and a throw both return -1.
    if (decoder == nullptr) {
        return -1;
    }
    return GuardExport(-1, NoteOn(decoder), [&] { return decoder->DecodeBlock(); });
}

AUDIODEC_API void MP3DecoderDelete(MP3Decoder* decoder) {
    GuardExport(0, NoteNothing, [decoder] {
        // The handle came from MP3DecoderNew; ownership returns here.
        const std::unique_ptr<MP3Decoder> owned(decoder);
        // The guard passes a result through, so the lambda returns a 0 that nobody reads. A null
        // handle is harmless here, because an empty unique_ptr deletes nothing.
        return 0;
    });
}

AUDIODEC_API int MP3DecoderKeepSourceFormat(MP3Decoder* decoder, bool keep) {
    return GuardExportCode<int>([&] {
        const int refused = BeforeSetup(decoder);
        if (refused == AUDIODEC_OK) {
            decoder->options.keepSourceFormat = keep;
        }
        // Holds AUDIODEC_OK when the flag was stored and the refusal otherwise, so one return
        // serves both outcomes.
        return refused;
    });
}

AUDIODEC_API int MP3DecoderSetSampleFormat(MP3Decoder* decoder, int format) {
    return GuardExportCode<int>([&] {
        const int refused = BeforeSetup(decoder);
        if (refused != AUDIODEC_OK) {
            return refused;
        }
        switch (format) {
            case AUDIODEC_SAMPLE_DEFAULT:
                decoder->options.sample = PcmSample::S16;
                // The lambda declares no return type, so its returns must agree on one; the braces
                // make the constant an int, like `refused`.
                return int{AUDIODEC_OK};
            case AUDIODEC_SAMPLE_F32:
                decoder->options.sample = PcmSample::F32;
                return int{AUDIODEC_OK};
            case AUDIODEC_SAMPLE_S32:
                decoder->options.sample = PcmSample::S32;
                return int{AUDIODEC_OK};
            // An unknown format records the error and leaves the sample format chosen earlier in
            // place.
            default:
                return decoder->Fail(ERR_BAD_ARGUMENT);
        }
    });
}

AUDIODEC_API bool MP3DecoderSetupMemory(MP3Decoder* decoder, const void* data, size_t bytes) {
    if (decoder == nullptr) {
        return false;
    }
    // A null pointer is refused only when it claims to have bytes; null with a length of 0 goes on
    // as empty input.
    if (data == nullptr && bytes > 0) {
        decoder->Fail(ERR_BAD_ARGUMENT);
        return false;
    }
    return GuardExport(false, NoteOn(decoder), [&] {
        return decoder->SetupSource(OpenMemorySource(data, bytes), ERR_OUT_OF_MEMORY);
    });
}

AUDIODEC_API bool MP3DecoderSetupIo(MP3Decoder* decoder, const AudiodecIo* io, void* user) {
    if (decoder == nullptr) {
        return false;
    }
    // The order matters: io->read may be looked at only once io is known not to be null. Of the
    // callbacks, read is the one required here.
    if (io == nullptr || io->read == nullptr) {
        decoder->Fail(ERR_BAD_ARGUMENT);
        return false;
    }
    return GuardExport(false, NoteOn(decoder), [&] {
        return decoder->SetupSource(OpenHostSource(*io, user), ERR_OUT_OF_MEMORY);
    });
}

AUDIODEC_API int MP3DecoderGetSampleRate(MP3Decoder* decoder) {
    return Query(decoder, 0, [](MP3Decoder& d) { return d.OutputRate(); });
}

AUDIODEC_API int MP3DecoderGetChannels(MP3Decoder* decoder) {
    return Query(decoder, 0, [](MP3Decoder& d) { return d.OutputChannels(); });
}

AUDIODEC_API int MP3DecoderRead(MP3Decoder* decoder, void* destination, int frames) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    if (!decoder->Ready()) {
        return decoder->Fail(ERR_UNDEFINED);
    }
    // Asking for 0 frames is valid even with a null destination, since nothing would be written.
    if (frames < 0 || (destination == nullptr && frames > 0)) {
        return decoder->Fail(ERR_BAD_ARGUMENT);
    }
    return GuardExport(int{AUDIODEC_E_FAILED}, NoteOn(decoder), [&] {
        const int64_t got = decoder->Read(static_cast<uint8_t*>(destination), frames);
        // A negative result is a negated internal error code, so -5 reaches Fail as 5, and the
        // host gets what Fail returns. Anything else is the number of frames read.
        return got < 0 ? decoder->Fail(static_cast<int>(-got)) : static_cast<int>(got);
    });
}

AUDIODEC_API int64_t MP3DecoderGetTotalFrames(MP3Decoder* decoder) {
    if (decoder == nullptr) {
        return -1;
    }
    if (!decoder->Ready()) {
        decoder->Fail(ERR_UNDEFINED);
        // The -1 says only that there is no length; the reason was recorded just before and is
        // read with MP3DecoderGetError.
        return -1;
    }
    return GuardExport(int64_t{-1}, NoteOn(decoder), [&] { return decoder->TotalFrames(); });
}

AUDIODEC_API int MP3DecoderSeekFrame(MP3Decoder* decoder, int64_t frame) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    if (!decoder->Ready()) {
        return decoder->Fail(ERR_UNDEFINED);
    }
    return GuardExport(int{AUDIODEC_E_FAILED}, NoteOn(decoder),
                       [&] { return decoder->SeekFrame(frame); });
}

AUDIODEC_API int64_t MP3DecoderTellFrame(MP3Decoder* decoder) {
    // Query takes its result type from this value. A plain -1 would make it int and cut off
    // positions beyond 32 bits.
    return Query(decoder, int64_t{-1}, [](MP3Decoder& d) { return d.TellFrame(); });
}

AUDIODEC_API int MP3DecoderGetError(MP3Decoder* decoder) {
    // Reading the error does not clear it, so a host may ask repeatedly.
    return Query(decoder, int{AUDIODEC_E_ARGUMENT}, [](MP3Decoder& d) { return d.lastError; });
}

}  // extern "C"
