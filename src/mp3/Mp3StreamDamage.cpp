/*
 * Decodes through libmpg123 in short steps and reports each one to watch_, which records damage by
 * sample position. When a format change follows damage, FalseFrame decides whether a stray header
 * caused it. If so, Advance sets dropping_, and DecodeNative then yields no samples until
 * DropFalseFrames meets a frame that is not after damage. TakeDamage hands the records out oldest
 * first, as reading passes them.
 */
#include <mpg123.h>

#include <algorithm>
#include <cmath>

#include "mp3/Layer3Header.h"
#include "mp3/Mp3StreamDecoder.h"

// The decoder's side of the damage watch: frames decoded one at a time for it, false frames
// dropped, and the damage taken in the output's frames.
namespace audiodec {

namespace {

constexpr int kClassicRate = 44100;
constexpr int kClassicChannels = 2;

}  // namespace

int Mp3StreamDecoder::DecodeNative(unsigned char* out, size_t frames, size_t frameBytes,
                                   size_t* got) {
    *got = 0;
    if (dropping_) {
        return DropFalseFrames();
    }
    // Negative means no limit, the decoder trimming the end itself. After a restart mid-stream it
    // counts what is left: a seek to 100000 of 1000000 with 3000 samples to skip first leaves
    // 903000.
    if (decodeLeft_ == 0) {
        return MPG123_DONE;
    }
    if (decodeLeft_ > 0) {
        frames = std::min(frames, static_cast<size_t>(decodeLeft_));
    }
    int status = MPG123_OK;
    while (*got < frames && status == MPG123_OK) {
        size_t done = 0;
        status = mpg123_read(handle_.get(), out + *got * frameBytes,
                             std::min(frames - *got, kWatchedSamples) * frameBytes, &done);
        *got += done / frameBytes;
        watch_.Observe(handle_.get(), done / frameBytes);
    }
    if (decodeLeft_ > 0) {
        decodeLeft_ -= static_cast<int64_t>(*got);
    }
    return decodeLeft_ == 0 && status == MPG123_OK ? MPG123_DONE : status;
}

int Mp3StreamDecoder::DropFalseFrames() {
    int status = MPG123_OK;
    while (status == MPG123_OK) {
        size_t done = 0;
        status = mpg123_read(handle_.get(), dropped_.data(), dropped_.size(), &done);
        watch_.Observe(handle_.get(), 0);
        if (!watch_.LatestAfterDamage()) {
            // A frame where the false one ends: the stream does change its format.
            dropping_ = false;
            // The change was not followed when dropping began, so the output still has the old
            // format's setup.
            if (!FollowFormat()) {
                ended_ = true;
            }
            break;
        }
        watch_.DropLatest();
    }
    return status;
}

bool Mp3StreamDecoder::FormatFollowed() {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle_.get(), &rate, &channels, &encoding) != MPG123_OK) {
        return false;
    }
    if (options_.keepSourceFormat) {
        return rate == decodedRate_ && channels == decodedChannels_;
    }
    // streamRate_ keeps the last resampled rate even after a return to 44100, so it counts only
    // while resampling.
    return channels == kClassicChannels && rate == (resampling_ ? streamRate_ : kClassicRate);
}

bool Mp3StreamDecoder::FalseFrame() {
    if (!watch_.LatestAfterDamage() || FormatFollowed()) {
        return false;
    }
    int64_t end = 0;
    uint32_t header = 0;
    uint8_t next[4];
    // After a restart the reader counts from another origin than the watch: with a shift of 49600,
    // offset 50417 is the reader's 817.
    if (!watch_.Latest(&end, &header) || !reader_.Peek(end - readerShift_, next, sizeof next)) {
        return true;  // the input ends with it
    }
    // A stream that truly changes goes on in the new format: the same version, layer, rate
    // and mono or not.
    constexpr uint32_t kKind = 0xFFFE0C00;
    // Bitrate, padding and CRC bits are masked out since they may vary by frame: 0xFFFB9064 and
    // 0xFFFBB064 are of one kind.
    const uint32_t following = BigEndian32(next);
    const bool mono = ((header >> 6) & 3) == 3;
    return (following & kKind) != (header & kKind) || (((following >> 6) & 3) == 3) != mono;
}

int64_t Mp3StreamDecoder::OutputFrames(int64_t samples, long rate) const {
    if (options_.keepSourceFormat || rate == kClassicRate || rate <= 0) {
        return samples;
    }
    // For example, 1152 samples at 48000 Hz give 1058.4, rounded to 1058.
    return static_cast<int64_t>(
        std::llround(static_cast<double>(samples) * kClassicRate / static_cast<double>(rate)));
}

bool Mp3StreamDecoder::TakeDamage(Mp3Damage* damage) {
    const bool allDelivered = ended_ && pendingEnd_ == pendingStart_;
    if (ended_) {
        watch_.Finish();
    }
    while (const FrameWatch::Damage* met = watch_.Oldest()) {
        const int64_t start = OutputFrames(met->sample, met->rate);
        const int64_t lost = OutputFrames(met->lost, met->rate);
        const int64_t frames = OutputFrames(met->decoded, met->rate) + lost;
        // With a seek target of 10000, damage over 8000 to 9152 is discarded, but damage reaching
        // past the target is reported whole.
        if (start + frames <= deliveredFrom_) {
            watch_.Pop();  // decoded only to reach a seek's target
            continue;
        }
        // Damage ahead of the reading position waits, unless everything is delivered and the
        // position can no longer reach it.
        if (start >= position_ && !allDelivered) {
            return false;
        }
        damage->frame = met->frame;
        damage->byte = met->byte;
        damage->frames = frames;
        damage->lost = lost;
        damage->crcOnly = met->crcOnly;
        watch_.Pop();
        return true;
    }
    return false;
}

}  // namespace audiodec
