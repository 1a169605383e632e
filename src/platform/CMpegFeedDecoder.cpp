#include "platform/CMpegFeedDecoder.h"

#include <mpg123.h>

#include <utility>

namespace audiodec {

namespace {

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};

}  // namespace

std::unique_ptr<CMpegFeedDecoder> CMpegFeedDecoder::Create(int32_t sampleRate, int32_t channels) {
    if (sampleRate <= 0 || (channels != 1 && channels != 2)) {
        return nullptr;
    }
    int error = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleDeleter> handle(mpg123_new(nullptr, &error));
    if (!handle) {
        return nullptr;
    }
    // Gapless trims the encoder's delay and padding; the forced rate resamples any other rate;
    // the forced channel layout duplicates mono or mixes stereo down.
    long flags = MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_ENDIAN;
    flags |= channels == 2 ? MPG123_FORCE_STEREO : MPG123_MONO_MIX;
    if (mpg123_param(handle.get(), MPG123_FLAGS, flags, 0.0) != MPG123_OK ||
        mpg123_param(handle.get(), MPG123_FORCE_RATE, sampleRate, 0.0) != MPG123_OK ||
        // Junk of any length before the first frame is skipped rather than ending the stream.
        mpg123_param(handle.get(), MPG123_RESYNC_LIMIT, -1, 0.0) != MPG123_OK ||
        mpg123_format_none(handle.get()) != MPG123_OK ||
        mpg123_format(handle.get(), sampleRate, channels == 2 ? MPG123_STEREO : MPG123_MONO,
                      MPG123_ENC_SIGNED_16) != MPG123_OK ||
        mpg123_open_feed(handle.get()) != MPG123_OK) {
        return nullptr;
    }
    return std::unique_ptr<CMpegFeedDecoder>(new CMpegFeedDecoder(handle.release()));
}

CMpegFeedDecoder::~CMpegFeedDecoder() {
    mpg123_delete(handle_);
}

CMpegFeedDecoder::Result CMpegFeedDecoder::Convert(const uint8_t* source, uint32_t sourceBytes,
                                                   uint8_t* destination,
                                                   uint32_t destinationBytes) {
    Result result;
    bool fed = sourceBytes == 0;
    while (result.written < destinationBytes) {
        size_t done = 0;
        const int status = mpg123_read(handle_, destination + result.written,
                                       destinationBytes - result.written, &done);
        result.written += static_cast<uint32_t>(done);
        if (status == MPG123_OK || status == MPG123_NEW_FORMAT) {
            continue;
        }
        if (status != MPG123_NEED_MORE && status != MPG123_DONE) {
            result.failed = true;
        }
        // A damaged frame does not stop the stream: the decoder resynchronises on new input.
        if (fed || status == MPG123_DONE) {
            break;
        }
        fed = true;
        if (mpg123_feed(handle_, source, sourceBytes) != MPG123_OK) {
            result.failed = true;
            break;
        }
        result.consumed = sourceBytes;
    }
    return result;
}

}  // namespace audiodec
