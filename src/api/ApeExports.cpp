// The APE family's exports: the classic lifecycle (New, Setup, GetBuffer, DecodeBlock, Delete)
// and its additions (other inputs, bulk reads, exact positions, the stream's facts, the choices
// made before Setup), every one through GuardExport.
#include <memory>

#include "ape/info/QueryIds.h"
#include "api/ApeDecoder.h"
#include "api/ExportGuard.h"
#include "api/PublicErrors.h"
#include "audiodec.h"

using namespace audiodec;

// The public ids are the internal query ids.
static_assert(AUDIODEC_INFO_FILE_VERSION == QUERY_FILE_VERSION);
// The assertions cover the ids that exist on both sides, so an id may go from the host to Value or
// FrameValue with no translation table; a number changed on one side alone stops the build here.
static_assert(AUDIODEC_INFO_BLOCK_ALIGN == QUERY_BLOCK_ALIGN);
static_assert(AUDIODEC_INFO_PCM_KBPS == QUERY_PCM_KBPS);
static_assert(AUDIODEC_INFO_FRAME_DATA_BYTES == QUERY_FRAME_DATA_LENGTH);
static_assert(AUDIODEC_INFO_RANGE_KBPS == QUERY_RANGE_KBPS);
static_assert(AUDIODEC_FRAME_INFO_KBPS == QUERY_FRAME_KBPS);
static_assert(AUDIODEC_FRAME_INFO_BIT_OFFSET == QUERY_FRAME_BIT_OFFSET);
static_assert(AUDIODEC_FRAME_INFO_OFFSET == QUERY_FRAME_OFFSET);
static_assert(AUDIODEC_FRAME_INFO_BYTES == QUERY_FRAME_LENGTH);
static_assert(AUDIODEC_FRAME_INFO_BLOCKS == QUERY_FRAME_BLOCKS);
static_assert(AUDIODEC_SAMPLE_F32 == static_cast<int>(SampleFormat::Float32));
static_assert(AUDIODEC_SAMPLE_S32 == static_cast<int>(SampleFormat::Int32));

namespace {

// Where a guarded call keeps the cause of what it caught: the handle's error.
auto NoteOn(ApeDecoder* decoder) {
    // The lambda uses the handle without a null test, so callers rule out null before they build
    // it. It is noexcept because it runs while another exception is being handled.
    return [decoder](ErrorCode cause) noexcept { return decoder->Fail(ToPublicError(cause)); };
}

// The same for a read, where a decoder that could not start stays failed.
auto BreakOn(ApeDecoder* decoder) {
    // DecodeBlock and Read, the two calls that deliver audio, use this one; Setup, the seeks and
    // two of the setters use NoteOn.
    return [decoder](ErrorCode cause) noexcept { return decoder->Broken(cause); };
}

// A call that changes nothing on the handle: a null handle gives `absent`, and so does anything
// thrown.
template <typename Result, typename Work>
Result Query(ApeDecoder* decoder, Result absent, Work&& work) {
    // Result is deduced from `absent`, which is why callers spell out int64_t{-1} or a cast null
    // pointer: with a plain -1 Result would be int and a 64-bit position would be narrowed on
    // return.
    if (decoder == nullptr) {
        return absent;
    }
    return GuardExport(absent, NoteNothing, [&] { return work(*decoder); });
}

// A fact of the analysed stream; 0 when not set up.
int StreamValue(ApeDecoder* decoder, int id) {
    // A null handle, a stream that is not set up, an id without a value and anything thrown all
    // give 0, so a caller cannot tell these from a fact that really is 0. Ready is tested first
    // because `info` is dereferenced next.
    return Query(decoder, 0,
                 [id](ApeDecoder& d) { return d.Ready() ? d.info->Value(id).value_or(0) : 0; });
}

// Every Setup: a null handle, a second Setup or a null argument are refused; a failure leaves no
// half-made decoder behind.
template <typename Body>
bool Setup(ApeDecoder* decoder, const void* argument, Body&& body) {
    // A refusal returns before AbandonSetup can be reached, so a second Setup does not run the
    // clean-up on what the first one built.
    if (decoder == nullptr || !decoder->BeginSetup(argument)) {
        return false;
    }
    // `ready` is false both when the body reports failure and when it throws, so both go through
    // the same clean-up. For a throw, NoteOn has stored the cause by then.
    const bool ready = GuardExport(false, NoteOn(decoder), body);
    if (!ready) {
        decoder->AbandonSetup();
    }
    return ready;
}

}  // namespace

extern "C" {

AUDIODEC_API ApeDecoder* ApeDecoderNew(void) {
    // release() hands ownership to the host, which gives it back through ApeDecoderDelete. An
    // allocation failure becomes a null handle here instead of an exception crossing the C
    // boundary.
    return GuardExport(static_cast<ApeDecoder*>(nullptr), NoteNothing,
                       [] { return std::make_unique<ApeDecoder>().release(); });
}

AUDIODEC_API bool ApeDecoderSetup(ApeDecoder* decoder, const char16_t* path) {
    return Setup(decoder, path, [&] { return decoder->SetupPath(path); });
}

AUDIODEC_API bool ApeDecoderSetupUtf8(ApeDecoder* decoder, const char* path) {
    return Setup(decoder, path, [&] { return decoder->SetupUtf8(path); });
}

AUDIODEC_API bool ApeDecoderSetupMemory(ApeDecoder* decoder, const void* data, size_t bytes) {
    // No bytes at all need no address.
    const void* argument = bytes == 0 && data == nullptr ? decoder : data;
    // The decoder's address only serves as a non-null pointer for BeginSetup to test; SetupMemory
    // still gets the host's own data and size. Null with 0 bytes therefore goes on to SetupMemory,
    // while null with 5 bytes is refused.
    return Setup(decoder, argument, [&] { return decoder->SetupMemory(data, bytes); });
}

AUDIODEC_API bool ApeDecoderSetupIo(ApeDecoder* decoder, const AudiodecIo* io, void* user) {
    // A host interface without a read function is turned into a null argument and refused like a
    // null `io`. The body below may therefore dereference `io`, since it runs only after the
    // argument was accepted.
    const void* argument = io != nullptr && io->read != nullptr ? io : nullptr;
    return Setup(decoder, argument, [&] { return decoder->SetupIo(*io, user); });
}

AUDIODEC_API int ApeDecoderSetSampleFormat(ApeDecoder* decoder, int format) {
    // A null handle has nowhere to keep an error, so the code goes straight back to the caller;
    // NoteOn below needs a real handle.
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    return GuardExportCode<int>(NoteOn(decoder), [&] { return decoder->SetSampleFormat(format); });
}

AUDIODEC_API int ApeDecoderSetThreads(ApeDecoder* decoder, int threads) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    return GuardExportCode<int>(NoteOn(decoder), [&] { return decoder->SetThreads(threads); });
}

AUDIODEC_API int ApeDecoderForceSimd(ApeDecoder* decoder, const char* form) {
    return Query(decoder, -1, [form](ApeDecoder& d) { return d.ForceSimd(form); });
}

AUDIODEC_API int ApeDecoderSetCodePage(ApeDecoder* decoder, const char* name) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    // No NoteOn is passed here, unlike in the two setters above: the outcome of a throw is in the
    // returned code alone.
    return GuardExportCode<int>([&] { return decoder->SetCodePage(name); });
}

AUDIODEC_API int ApeDecoderGetError(ApeDecoder* decoder) {
    return Query(decoder, int{AUDIODEC_E_ARGUMENT}, [](ApeDecoder& d) { return d.error; });
}

AUDIODEC_API void ApeDecoderDelete(ApeDecoder* decoder) {
    // A null handle is harmless, since an empty unique_ptr deletes nothing. The 0 is there because
    // GuardExport needs a result to return; it is dropped.
    GuardExport(0, NoteNothing, [decoder] {
        // The frame decoder destroys the CAPEInfo it owns.
        const std::unique_ptr<ApeDecoder> owned(decoder);
        return 0;
    });
}

AUDIODEC_API uint8_t* ApeDecoderGetBuffer(ApeDecoder* decoder) {
    // The decoder keeps ownership: the host must not free this pointer, nor use it after
    // ApeDecoderDelete. It is null as long as no block buffer exists.
    return Query(decoder, static_cast<uint8_t*>(nullptr),
                 [](ApeDecoder& d) { return d.blockBuffer.get(); });
}

AUDIODEC_API int ApeDecoderDecodeBlock(ApeDecoder* decoder) {
    // DecodeBlock and Seek answer a null handle or an exception with -1, while Read and SeekFrame
    // answer with a public code.
    if (decoder == nullptr) {
        return -1;
    }
    return GuardExport(-1, BreakOn(decoder), [decoder] { return decoder->DecodeBlock(); });
}

AUDIODEC_API int ApeDecoderRead(ApeDecoder* decoder, void* destination, int frames) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    return GuardExportCode<int>(BreakOn(decoder),
                                [&] { return decoder->Read(destination, frames); });
}

AUDIODEC_API int64_t ApeDecoderGetTotalFrames(ApeDecoder* decoder) {
    return Query(decoder, int64_t{-1}, [](ApeDecoder& d) {
        // -1 means no stream is set up, which keeps it apart from a stream of 0 frames. Ready has
        // to come before `decompress` is used.
        return d.Ready() ? d.decompress->RangeBlocks() : int64_t{-1};
    });
}

AUDIODEC_API int ApeDecoderSeekFrame(ApeDecoder* decoder, int64_t frame) {
    if (decoder == nullptr) {
        return AUDIODEC_E_ARGUMENT;
    }
    return GuardExportCode<int>(NoteOn(decoder), [&] { return decoder->SeekFrame(frame); });
}

AUDIODEC_API int64_t ApeDecoderTellFrame(ApeDecoder* decoder) {
    return Query(decoder, int64_t{-1},
                 [](ApeDecoder& d) { return d.Ready() ? d.decompress->Position() : int64_t{-1}; });
}

AUDIODEC_API int ApeDecoderSeek(ApeDecoder* decoder, int block) {
    if (decoder == nullptr) {
        return -1;
    }
    // The block is an int, so a position past INT32_MAX can only be reached through
    // ApeDecoderSeekFrame.
    return GuardExport(-1, NoteOn(decoder), [&] { return decoder->Seek(block); });
}

AUDIODEC_API int ApeDecoderGetDamagedFrameCount(ApeDecoder* decoder) {
    return Query(decoder, int{AUDIODEC_E_FAILED}, [](ApeDecoder& d) {
        if (!d.Ready()) {
            return int{AUDIODEC_E_FAILED};
        }
        const int64_t count = d.decompress->DamagedFramesDelivered();
        // The count is capped instead of cast: 3000000000 gives 2147483647, where a plain cast
        // would wrap to a negative number and read as an error code.
        return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
    });
}

AUDIODEC_API int ApeDecoderGetLastDamagedFrame(ApeDecoder* decoder) {
    return Query(decoder, -1, [](ApeDecoder& d) { return d.Ready() ? d.reportedDamage : -1; });
}

AUDIODEC_API int ApeDecoderGetLength(ApeDecoder* decoder) {
    // The division drops the fraction: 61900 ms gives 61. A stream shorter than 1000 ms gives 0,
    // the same answer as no stream at all.
    return StreamValue(decoder, AUDIODEC_INFO_DURATION_MS) / 1000;
}

AUDIODEC_API int ApeDecoderGetBitRate(ApeDecoder* decoder) {
    return StreamValue(decoder, AUDIODEC_INFO_AVERAGE_KBPS);
}

AUDIODEC_API int ApeDecoderGetSampleRate(ApeDecoder* decoder) {
    return StreamValue(decoder, AUDIODEC_INFO_SAMPLE_RATE);
}

AUDIODEC_API int ApeDecoderGetChannels(ApeDecoder* decoder) {
    return StreamValue(decoder, AUDIODEC_INFO_CHANNELS);
}

AUDIODEC_API int ApeDecoderGetBitsPerSample(ApeDecoder* decoder) {
    return StreamValue(decoder, AUDIODEC_INFO_BITS_PER_SAMPLE);
}

AUDIODEC_API int ApeDecoderGetInfo(ApeDecoder* decoder, int id) {
    // Ready is not tested here, unlike in StreamValue, so Value is called in any state of the
    // handle and has to cope with one that is not set up.
    return Query(decoder, -1, [id](ApeDecoder& d) { return d.Value(id); });
}

AUDIODEC_API int ApeDecoderGetFrameInfo(ApeDecoder* decoder, int id, int frame) {
    return Query(decoder, -1, [id, frame](ApeDecoder& d) { return d.FrameValue(id, frame); });
}

AUDIODEC_API int ApeDecoderGetWavHeader(ApeDecoder* decoder, uint8_t* destination, int capacity) {
    return Query(decoder, -1,
                 [&](ApeDecoder& d) { return d.CopyWavHeader(destination, capacity); });
}

AUDIODEC_API int ApeDecoderGetWavTrailer(ApeDecoder* decoder, uint8_t* destination, int capacity) {
    return Query(decoder, -1,
                 [&](ApeDecoder& d) { return d.CopyWavTrailer(destination, capacity); });
}

AUDIODEC_API CAPETagStore* ApeDecoderGetTag(ApeDecoder* decoder) {
    // The result is the store that the tag exports take. A null one may be passed on to them, as
    // they test for null before any work.
    return Query(decoder, static_cast<CAPETagStore*>(nullptr),
                 [](ApeDecoder& d) { return d.Tag(); });
}

}  // extern "C"
