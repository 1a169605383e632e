#include "mp3/Mp3FeedDecoder.h"

#include <mpg123.h>
#include <syn123.h>

#include <algorithm>
#include <cstring>

#include "engine/PcmConversion.h"

namespace audiodec {

namespace {

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};

// Sample instants decoded per step while resampling.
constexpr size_t kDecodeFrames = 2048;

}  // namespace

std::unique_ptr<Mp3FeedDecoder> Mp3FeedDecoder::Create(int32_t sampleRate, int32_t channels) {
    if (sampleRate <= 0 || sampleRate > syn123_resample_maxrate() ||
        (channels != 1 && channels != 2)) {
        return nullptr;
    }
    int error = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleDeleter> handle(mpg123_new(nullptr, &error));
    if (!handle) {
        return nullptr;
    }
    // Gapless trims the encoder's delay and padding. The channel flag duplicates mono or mixes
    // stereo down. The stream's own rate is kept: 16-bit when it is already the output rate,
    // float for the resampler otherwise (the decoder's own rate conversion is not used, since
    // it walks the whole claimed length of a stream at the start).
    long flags = MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_ENDIAN;
    flags |= channels == 2 ? MPG123_FORCE_STEREO : MPG123_MONO_MIX;
    const int layout = channels == 2 ? MPG123_STEREO : MPG123_MONO;
    if (mpg123_param(handle.get(), MPG123_FLAGS, flags, 0.0) != MPG123_OK ||
        // Junk of any length before the first frame is skipped rather than ending the stream.
        mpg123_param(handle.get(), MPG123_RESYNC_LIMIT, -1, 0.0) != MPG123_OK ||
        mpg123_format_none(handle.get()) != MPG123_OK) {
        return nullptr;
    }
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
        const int encoding = rates[i] == sampleRate ? MPG123_ENC_SIGNED_16 : MPG123_ENC_FLOAT_32;
        if (mpg123_format(handle.get(), rates[i], layout, encoding) != MPG123_OK) {
            return nullptr;
        }
    }
    if (mpg123_open_feed(handle.get()) != MPG123_OK) {
        return nullptr;
    }
    return std::unique_ptr<Mp3FeedDecoder>(
        new Mp3FeedDecoder(handle.release(), sampleRate, channels));
}

Mp3FeedDecoder::Mp3FeedDecoder(mpg123_handle_struct* handle, int32_t sampleRate, int32_t channels)
    : handle_(handle), sampleRate_(sampleRate), channels_(channels) {}

Mp3FeedDecoder::~Mp3FeedDecoder() {
    syn123_del(resampler_);
    mpg123_delete(handle_);
}

bool Mp3FeedDecoder::ConfigureForStream() {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK ||
        channels != channels_) {
        return false;
    }
    resampling_ = encoding != MPG123_ENC_SIGNED_16;
    if (!resampling_ || rate == streamRate_) {
        return true;
    }
    if (resampler_ == nullptr) {
        int error = SYN123_OK;
        resampler_ = syn123_new(sampleRate_, channels_, MPG123_ENC_FLOAT_32, 0, &error);
        if (resampler_ == nullptr) {
            return false;
        }
    }
    if (syn123_setup_resample(resampler_, rate, sampleRate_, channels_, 0, 0) != SYN123_OK) {
        return false;
    }
    const size_t outFrames = syn123_resample_count(rate, sampleRate_, kDecodeFrames);
    if (outFrames == 0 || kDecodeFrames > syn123_resample_maxincount(rate, sampleRate_)) {
        return false;
    }
    streamRate_ = rate;
    // Sized once per stream format, never per frame.
    decoded_.resize(kDecodeFrames * static_cast<size_t>(channels_));
    resampled_.resize(outFrames * static_cast<size_t>(channels_));
    pending_.resize(resampled_.size() * 2);
    return true;
}

uint32_t Mp3FeedDecoder::TakePending(uint8_t* destination, uint32_t bytes) {
    const size_t take = std::min<size_t>(bytes, pendingEnd_ - pendingStart_);
    std::memcpy(destination, pending_.data() + pendingStart_, take);
    pendingStart_ += take;
    if (pendingStart_ == pendingEnd_) {
        pendingStart_ = pendingEnd_ = 0;
    }
    return static_cast<uint32_t>(take);
}

int Mp3FeedDecoder::DecodeResampled() {
    size_t done = 0;
    const int status = mpg123_read(handle_, reinterpret_cast<unsigned char*>(decoded_.data()),
                                   decoded_.size() * sizeof(float), &done);
    const size_t frames = done / (sizeof(float) * static_cast<size_t>(channels_));
    if (frames > 0) {
        const size_t out = syn123_resample(resampler_, resampled_.data(), decoded_.data(), frames);
        const size_t samples = std::min(out * static_cast<size_t>(channels_), resampled_.size());
        for (size_t i = 0; i < samples; ++i) {
            const auto value = static_cast<uint16_t>(ToPcm16(resampled_[i]));
            pending_[2 * i] = static_cast<uint8_t>(value);
            pending_[2 * i + 1] = static_cast<uint8_t>(value >> 8);
        }
        pendingStart_ = 0;
        pendingEnd_ = samples * 2;
    }
    return status;
}

Mp3FeedDecoder::Result Mp3FeedDecoder::Convert(const uint8_t* source, uint32_t sourceBytes,
                                               uint8_t* destination, uint32_t destinationBytes) {
    Result result;
    bool fed = sourceBytes == 0;
    while (result.written < destinationBytes) {
        if (pendingEnd_ > pendingStart_) {
            result.written +=
                TakePending(destination + result.written, destinationBytes - result.written);
            continue;
        }
        int status = MPG123_OK;
        if (resampling_) {
            status = DecodeResampled();
        } else {
            size_t done = 0;
            status = mpg123_read(handle_, destination + result.written,
                                 destinationBytes - result.written, &done);
            result.written += static_cast<uint32_t>(done);
        }
        if (status == MPG123_NEW_FORMAT) {
            if (!ConfigureForStream()) {
                // A format the resampler refuses ends the stream's output.
                result.failed = true;
                break;
            }
            continue;
        }
        if (status != MPG123_OK && status != MPG123_NEED_MORE && status != MPG123_DONE) {
            result.failed = true;
        }
        // What was already resampled goes out before the decoder is asked again.
        if (status == MPG123_OK || pendingEnd_ > pendingStart_) {
            continue;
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
