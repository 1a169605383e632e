/*
 * Sets up libmpg123 handles so that decoding, scanning and probing the same stream share one
 * configuration. NewMpg123Handle sets the flags and the allowed output formats, then
 * OpenMpg123Source ties the handle to a ByteSource through the two callbacks, and libmpg123 pulls
 * its input from there. Failures come back as ErrorCodes by way of FromMpg123, which reads the
 * error the handle holds, so it has to be called before the handle is used again or freed.
 */
#include "mp3/Mpg123Handle.h"

#include <mpg123.h>
#include <sys/types.h>

static_assert(sizeof(off_t) == 8, "the MPEG reader needs 64-bit offsets");

namespace audiodec {

namespace {

constexpr long kClassicRate = 44100;

// A negative result passes through unchanged and makes libmpg123 report a reader error; the reason
// stays with the source, where EndedInsideFrame looks for it.
mpg123_ssize_t ReadSource(void* source, void* buffer, size_t bytes) {
    const int64_t got = static_cast<ByteSource*>(source)->Read(buffer, static_cast<int64_t>(bytes));
    return static_cast<mpg123_ssize_t>(got);
}

off_t SeekSource(void* source, off_t offset, int origin) {
    return static_cast<off_t>(static_cast<ByteSource*>(source)->Seek(offset, origin));
}

}  // namespace

void Mpg123Deleter::operator()(mpg123_handle* handle) const {
    mpg123_delete(handle);
}

ErrorCode FromMpg123(mpg123_handle* handle, ErrorCode fallback) {
    // Without a handle there is no error to read, and MPG123_ERR falls through to the fallback.
    const int code = handle != nullptr ? mpg123_errcode(handle) : MPG123_ERR;
    switch (code) {
        case MPG123_OUT_OF_MEM:
            return ERR_OUT_OF_MEMORY;
        case MPG123_NO_SEEK:
        case MPG123_NO_SEEK_FROM_END:
            return ERR_UNSEEKABLE;
        case MPG123_BAD_FILE:
        case MPG123_ERR_READER:
        case MPG123_NO_READER:
            return ERR_READ_FAILED;
        default:
            return fallback;
    }
}

bool EndedInsideFrame(mpg123_handle* handle, int status, const ByteSource& source) {
    return status == MPG123_ERR && !source.Failed() && mpg123_errcode(handle) == MPG123_ERR_READER;
}

ErrorCode SetMpg123Flags(mpg123_handle* handle, const Mp3Output& output, bool restarted) {
    long flags = MPG123_QUIET | MPG123_FORCE_ENDIAN | MPG123_SEEKBUFFER | MPG123_PICTURE;
    flags |= restarted ? MPG123_IGNORE_INFOFRAME : MPG123_GAPLESS;
    if (!output.keepSourceFormat) {
        flags |= MPG123_FORCE_STEREO;
    }
    // MPG123_FLAGS replaces the whole set, so calling this again with `restarted` on a handle from
    // NewMpg123Handle also takes gapless decoding away.
    return mpg123_param(handle, MPG123_FLAGS, flags, 0.0) == MPG123_OK
               ? ERR_SUCCESS
               : FromMpg123(handle, ERR_UNDEFINED);
}

Mpg123Handle NewMpg123Handle(const Mp3Output& output, ErrorCode* error) {
    int status = MPG123_OK;
    Mpg123Handle handle(mpg123_new(nullptr, &status));
    if (!handle) {
        *error = ERR_OUT_OF_MEMORY;
        return nullptr;
    }
    // A resync limit of -1 means no limit. mpg123_format_none clears the default formats, so that
    // libmpg123 can choose only from those the loop below allows.
    if (SetMpg123Flags(handle.get(), output, false) != ERR_SUCCESS ||
        mpg123_param(handle.get(), MPG123_RESYNC_LIMIT, -1, 0.0) != MPG123_OK ||
        mpg123_format_none(handle.get()) != MPG123_OK) {
        *error = FromMpg123(handle.get(), ERR_UNDEFINED);
        return nullptr;
    }
    const bool wantFloat = output.sample == PcmSample::F32;
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
        int layout = MPG123_MONO | MPG123_STEREO;
        int encoding = wantFloat ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16;
        if (!output.keepSourceFormat) {
            layout = MPG123_STEREO;
            if (rates[i] != kClassicRate) {
                // A 48 kHz stream thus decodes to float even when S16 is asked for, while a 44.1
                // kHz one decodes straight to the sample type asked for.
                encoding = MPG123_ENC_FLOAT_32;  // for the resampler
            }
        }
        if (mpg123_format(handle.get(), rates[i], layout, encoding) != MPG123_OK) {
            *error = FromMpg123(handle.get(), ERR_UNDEFINED);
            return nullptr;
        }
    }
    *error = ERR_SUCCESS;
    return handle;
}

ErrorCode OpenMpg123Source(mpg123_handle* handle, ByteSource* source) {
    // The callbacks must be in place before the handle is opened. No cleanup callback is given, so
    // closing the handle leaves the source to its owner.
    if (mpg123_replace_reader_handle(handle, ReadSource, SeekSource, nullptr) != MPG123_OK ||
        mpg123_open_handle(handle, source) != MPG123_OK) {
        return FromMpg123(handle, ERR_READ_FAILED);
    }
    return ERR_SUCCESS;
}

int64_t StatedMpg123Length(ByteSource* source, const Mp3Output& output, long* rate) {
    *rate = 0;
    ErrorCode made = ERR_SUCCESS;
    Mpg123Handle probe = NewMpg123Handle(output, &made);
    // Without a seek callback; and the pictures are not wanted here.
    if (!probe ||
        mpg123_param(probe.get(), MPG123_REMOVE_FLAGS, MPG123_PICTURE, 0.0) != MPG123_OK ||
        mpg123_replace_reader_handle(probe.get(), ReadSource, nullptr, nullptr) != MPG123_OK ||
        mpg123_open_handle(probe.get(), source) != MPG123_OK) {
        return -1;
    }
    int channels = 0;
    int encoding = 0;
    // Asking for the format makes libmpg123 parse up to the first frame, Info tag included; only
    // then can mpg123_length know what the tag states.
    if (mpg123_getformat(probe.get(), rate, &channels, &encoding) != MPG123_OK) {
        return -1;
    }
    return static_cast<int64_t>(mpg123_length(probe.get()));
}

}  // namespace audiodec
