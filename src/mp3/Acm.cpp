/*
 * Offers a codec-manager style interface on top of Mp3FeedDecoder, with one static driver entry
 * behind it. A caller finds the driver by enumeration and opens a stream, with or without a driver
 * handle; the stream owns the decoder. It then prepares a header, converts with it as often as
 * needed, unprepares it and closes the stream. The header carries buffers and lengths in and the
 * used counts out, while the stream remembers which header is prepared and how large its buffers
 * were. Arguments are checked before any work, and the order of the checks decides which error a
 * call with several bad arguments gets.
 */
#include "mp3/Acm.h"

#include <algorithm>
#include <memory>
#include <new>

#include "mp3/Mp3FeedDecoder.h"

namespace audiodec {

// Static description of a driver. Its address serves as the HACMDRIVERID, so entries need a fixed
// address for the life of the program.
struct AcmDriverEntry {
    uint32_t support;
    const char16_t* shortName;
    const char16_t* longName;
    const uint16_t* formatTags;
    uint32_t formatTagCount;
};

// What an HACMDRIVER points to: allocated by acmDriverOpen, freed by acmDriverClose. The entry is
// borrowed from the static table.
struct AcmDriverInstance {
    const AcmDriverEntry* entry;
};

// What an HACMSTREAM points to. It owns the decoder; the rates and sizes are copied from the
// formats at open, so the caller's format records are not needed afterwards.
struct AcmStreamInstance {
    std::unique_ptr<Mp3FeedDecoder> decoder;
    uint32_t sourceBytesPerFrame;  // of the described source format, for sizing
    uint32_t destinationBlockAlign;
    uint32_t destinationRate;
    uint32_t sourceRate;
    // Borrowed from the caller and compared by address, so the header must stay alive and in place
    // until it is unprepared. Null means that no header is prepared.
    ACMSTREAMHEADER* prepared = nullptr;
    // The lengths seen at prepare time, which are the upper limits for each later conversion.
    uint32_t preparedSourceLength = 0;
    uint32_t preparedDestinationLength = 0;
};

namespace {

// The order is visible to callers: it is the index order of acmFormatTagDetailsW, with PCM at 0
// and MPEG Layer-3 at 1.
constexpr uint16_t kMpegDriverTags[] = {WAVE_FORMAT_PCM, WAVE_FORMAT_MPEGLAYER3};
constexpr AcmDriverEntry kMpegDriver = {ACMDRIVERDETAILS_SUPPORTF_CODEC, u"MPEG Layer-3",
                                        u"MPEG Layer-3 to PCM codec", kMpegDriverTags,
                                        sizeof(kMpegDriverTags) / sizeof(kMpegDriverTags[0])};
constexpr const AcmDriverEntry* kDrivers[] = {&kMpegDriver};

// Samples per frame of the layer-3 frames that a described source format implies.
constexpr uint32_t kSamplesPerFrame = 1152;

// Copies at most N - 1 characters and then terminates, so a name that is too long is cut rather
// than overrunning the record. Units after the terminator keep their old content.
template <size_t N>
void CopyName(char16_t (&target)[N], const char16_t* name) {
    size_t i = 0;
    for (; i + 1 < N && name[i] != 0; ++i) {
        target[i] = name[i];
    }
    target[i] = 0;
}

// Compares addresses only and never dereferences the id, so null or a stray pointer is rejected
// before its fields are read.
bool IsKnownDriver(HACMDRIVERID driverId) {
    return std::find(std::begin(kDrivers), std::end(kDrivers), driverId) != std::end(kDrivers);
}

// The block align test also guarantees the 2 or 4 by which acmStreamConvert later divides when it
// rounds the destination length.
bool IsPcm16(const AcmWaveFormat& format) {
    return format.wFormatTag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16 &&
           (format.nChannels == 1 || format.nChannels == 2) && format.nSamplesPerSec >= 8000 &&
           format.nSamplesPerSec <= 192000 && format.nBlockAlign == 2 * format.nChannels;
}

// The sample rate must not be zero because acmStreamOpen and acmStreamSize divide by it. The
// cbSize test asks for the Layer-3 fields that follow the base record, though only the base record
// is read here.
bool IsMpegLayer3(const AcmWaveFormat& format) {
    return format.wFormatTag == WAVE_FORMAT_MPEGLAYER3 &&
           format.cbSize >= MPEGLAYER3_WFX_EXTRA_BYTES && format.nSamplesPerSec > 0 &&
           format.nAvgBytesPerSec > 0;
}

}  // namespace

MMRESULT acmDriverEnum(ACMDRIVERENUMCB callback, uintptr_t instance, uint32_t flags) {
    if (callback == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;
    }
    for (const AcmDriverEntry* driver : kDrivers) {
        // A callback that returns 0 ends the enumeration early, which still counts as success.
        if (callback(driver, instance, driver->support) == 0) {
            break;
        }
    }
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverDetailsW(HACMDRIVERID driverId, ACMDRIVERDETAILSW* details, uint32_t flags) {
    if (!IsKnownDriver(driverId)) {
        return MMSYSERR_INVALHANDLE;
    }
    // cbStruct works both ways: the caller states how much room it has, and gets back the size
    // that was filled in. It must be set before the call.
    if (details == nullptr || details->cbStruct < sizeof(ACMDRIVERDETAILSW)) {
        return MMSYSERR_INVALPARAM;
    }
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;
    }
    details->cbStruct = sizeof(ACMDRIVERDETAILSW);
    details->fdwSupport = driverId->support;
    details->cFormatTags = driverId->formatTagCount;
    details->cFilterTags = 0;
    CopyName(details->szShortName, driverId->shortName);
    CopyName(details->szLongName, driverId->longName);
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverOpen(HACMDRIVER* driver, HACMDRIVERID driverId, uint32_t flags) {
    if (driver == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    *driver = nullptr;
    if (!IsKnownDriver(driverId)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;
    }
    // The non-throwing new turns a lack of memory into an error code. The output handle was
    // cleared earlier, so it stays null on each later failure.
    auto opened =
        std::unique_ptr<AcmDriverInstance>(new (std::nothrow) AcmDriverInstance{driverId});
    if (!opened) {
        return MMSYSERR_NOMEM;
    }
    *driver = opened.release();
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverClose(HACMDRIVER driver, uint32_t flags) {
    if (driver == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;
    }
    // Takes the handle back and frees it on return; the caller must not use it again.
    std::unique_ptr<AcmDriverInstance> closing(driver);
    return MMSYSERR_NOERROR;
}

MMRESULT acmFormatTagDetailsW(HACMDRIVER driver, ACMFORMATTAGDETAILSW* details, uint32_t flags) {
    if (driver == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (details == nullptr || details->cbStruct < sizeof(ACMFORMATTAGDETAILSW)) {
        return MMSYSERR_INVALPARAM;
    }
    if (flags != ACM_FORMATTAGDETAILSF_INDEX) {
        return MMSYSERR_INVALFLAG;
    }
    const AcmDriverEntry& entry = *driver->entry;
    // A caller can count up from 0 until this result: indexes 0 and 1 are answered, 2 is the first
    // refused.
    if (details->dwFormatTagIndex >= entry.formatTagCount) {
        return ACMERR_NOTPOSSIBLE;
    }
    const uint16_t tag = entry.formatTags[details->dwFormatTagIndex];
    details->cbStruct = sizeof(ACMFORMATTAGDETAILSW);
    details->dwFormatTag = tag;
    // The size of the whole format record for the tag: 30 bytes for MPEG Layer-3, 18 for PCM.
    details->cbFormatSize =
        tag == WAVE_FORMAT_MPEGLAYER3 ? sizeof(MPEGLAYER3WAVEFORMAT) : sizeof(AcmWaveFormat);
    details->fdwSupport = entry.support;
    details->cStandardFormats = 0;
    CopyName(details->szFormatTag, tag == WAVE_FORMAT_MPEGLAYER3 ? u"MPEG Layer-3" : u"PCM");
    return MMSYSERR_NOERROR;
}

// Answers with 30, the larger of the two format record sizes, so a buffer of that size holds
// either format.
MMRESULT acmMetrics(void* object, uint32_t metric, void* value) {
    if (value == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if (object != nullptr || metric != ACM_METRIC_MAX_SIZE_FORMAT) {
        return ACMERR_NOTPOSSIBLE;
    }
    *static_cast<uint32_t*>(value) = sizeof(MPEGLAYER3WAVEFORMAT);
    return MMSYSERR_NOERROR;
}

// Validates the formats, then either stops there for a query or builds a stream. The decoder is
// created from the destination format alone; the source format only feeds the size estimate of
// acmStreamSize.
MMRESULT acmStreamOpen(HACMSTREAM* stream, HACMDRIVER driver, const AcmWaveFormat* source,
                       const AcmWaveFormat* destination, const void* filter, uintptr_t callback,
                       uintptr_t instance, uint32_t flags) {
    (void)instance;
    if (stream != nullptr) {
        *stream = nullptr;
    }
    if (source == nullptr || destination == nullptr || filter != nullptr || callback != 0) {
        return MMSYSERR_INVALPARAM;
    }
    if ((flags & ~ACM_STREAMOPENF_QUERY) != 0) {
        return MMSYSERR_INVALFLAG;
    }
    // A null driver is accepted and means the built-in one, since there is no other to choose.
    if (driver != nullptr && driver->entry != &kMpegDriver) {
        return MMSYSERR_INVALHANDLE;
    }
    if (!IsMpegLayer3(*source) || !IsPcm16(*destination)) {
        return ACMERR_NOTPOSSIBLE;
    }
    // A query ends before anything is allocated and before the stream pointer is required, so it
    // may pass null for it.
    if ((flags & ACM_STREAMOPENF_QUERY) != 0) {
        return MMSYSERR_NOERROR;
    }
    if (stream == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    std::unique_ptr<AcmStreamInstance> opened(new (std::nothrow) AcmStreamInstance{});
    if (!opened) {
        return MMSYSERR_NOMEM;
    }
    // If this fails, the unique_ptr frees the half-built stream and the caller's handle remains
    // null.
    opened->decoder = Mp3FeedDecoder::Create(static_cast<int32_t>(destination->nSamplesPerSec),
                                             destination->nChannels);
    if (!opened->decoder) {
        return MMSYSERR_NOMEM;
    }
    // Bytes of one frame at the described bit rate (144 = 1152 samples / 8 bits).
    opened->sourceBytesPerFrame =
        std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{144} * source->nAvgBytesPerSec * 8 /
                                                    source->nSamplesPerSec));
    // Example for the frame size above: 16000 bytes per second at 44100 Hz gives 144 * 16000 * 8 /
    // 44100 = 417 bytes. The lower limit of 1 keeps a tiny described bit rate from making the
    // later divisor zero.
    opened->sourceRate = source->nSamplesPerSec;
    opened->destinationRate = destination->nSamplesPerSec;
    opened->destinationBlockAlign = destination->nBlockAlign;
    *stream = opened.release();
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, uint32_t flags) {
    if (stream == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;
    }
    // Destroys the decoder with the stream, so PCM it still holds is lost; fetch it with
    // acmStreamConvert first.
    std::unique_ptr<AcmStreamInstance> closing(stream);
    return MMSYSERR_NOERROR;
}

// Estimates the destination bytes for a piece of source. With 417 bytes per frame, 4170 bytes
// count as 11 frames, or 12672 samples; at equal rates and 4 bytes per sample instant that is
// 50688 bytes.
MMRESULT acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags) {
    if (stream == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (output == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if (flags != ACM_STREAMSIZEF_SOURCE) {
        return MMSYSERR_INVALFLAG;
    }
    // A piece of `input` bytes can complete at most one frame more than it holds whole.
    const uint64_t frames = uint64_t{input} / stream->sourceBytesPerFrame + 1;
    // Scales from the source rate to the destination rate, rounding up so that a fraction of a
    // sample still gets room: 12672 samples from 44100 to 48000 Hz become 13793. The 64-bit
    // arithmetic holds the product for the largest input and rate.
    const uint64_t samples =
        (frames * kSamplesPerFrame * stream->destinationRate + stream->sourceRate - 1) /
        stream->sourceRate;
    const uint64_t bytes = samples * stream->destinationBlockAlign;
    // The result is handed out in 32 bits, so a larger one is refused instead of wrapping.
    if (bytes > UINT32_MAX) {
        return ACMERR_NOTPOSSIBLE;
    }
    *output = static_cast<uint32_t>(bytes);
    return MMSYSERR_NOERROR;
}

// Registers the header and its lengths with the stream; no data is touched. An empty source is
// allowed, an empty destination is not.
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
    if (stream == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr || header->cbStruct < sizeof(ACMSTREAMHEADER) ||
        header->pbSrc == nullptr || header->pbDst == nullptr || header->cbDstLength == 0) {
        return MMSYSERR_INVALPARAM;
    }
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;
    }
    if (stream->prepared != nullptr) {
        // One header at a time is all a synchronous caller needs.
        return ACMERR_NOTPOSSIBLE;
    }
    stream->prepared = header;
    stream->preparedSourceLength = header->cbSrcLength;
    stream->preparedDestinationLength = header->cbDstLength;
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
    if (stream == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if (flags != 0) {
        return MMSYSERR_INVALFLAG;
    }
    // Only the very header that was prepared is accepted; a copy of it has another address and is
    // refused.
    if (stream->prepared != header) {
        return ACMERR_UNPREPARED;
    }
    // Frees the slot, so that another header, or the same one with new lengths, can be prepared.
    stream->prepared = nullptr;
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

// Runs one conversion on the prepared header. The header stays prepared, so it can be refilled and
// passed again. The three accepted flags do not change what is done.
MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
    if (stream == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if ((flags & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START |
                   ACM_STREAMCONVERTF_END)) != 0) {
        return MMSYSERR_INVALFLAG;
    }
    // The stream's own record and the flag in the caller's header must agree; clearing either one
    // blocks the conversion.
    if (stream->prepared != header || (header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) == 0) {
        return ACMERR_UNPREPARED;
    }
    // The lengths may shrink after preparing, never grow past the buffers described then.
    if (header->cbSrcLength > stream->preparedSourceLength ||
        header->cbDstLength > stream->preparedDestinationLength) {
        return MMSYSERR_INVALPARAM;
    }
    // Cleared until the new counts are in place, so a status left from an earlier call cannot be
    // taken for this one. The rounding below turns 4099 destination bytes into 4096 when a sample
    // instant takes 4.
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    // Whole sample instants only, so a later call never starts inside one.
    const uint32_t room = header->cbDstLength - header->cbDstLength % stream->destinationBlockAlign;
    // The decoder hands out a frame as soon as it is complete, so draining at the end needs
    // nothing beyond converting the last source.
    const Mp3FeedDecoder::Result result =
        stream->decoder->Convert(header->pbSrc, header->cbSrcLength, header->pbDst, room);
    header->cbSrcLengthUsed = result.consumed;
    header->cbDstLengthUsed = result.written;
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    // A failure that still produced PCM is reported as success, so that the caller uses the bytes
    // counted in cbDstLengthUsed. Only a failure without output becomes an error.
    return result.failed && result.written == 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

}  // namespace audiodec
