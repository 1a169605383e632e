#include "mp3/Mp3StreamDecoder.h"

#include <mpg123.h>
#include <syn123.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/PcmConversion.h"

namespace audiodec {

namespace {

constexpr int kClassicRate = 44100;
constexpr int kClassicChannels = 2;
// Sample instants decoded per step while resampling, as the conversion stream does.
constexpr size_t kDecodeFrames = 2048;
// Input frames fed to a fresh resampler before a seek's target.
constexpr int64_t kResampleSettleFrames = 1024;
// Output frames staged at a time when the output needs converting.
constexpr size_t kStageFrames = 4096;
// Frames a seek decodes before the target's own frame.
constexpr int64_t kDecodeAhead = 2;

}  // namespace

Mp3StreamDecoder::Mp3StreamDecoder(std::unique_ptr<ByteSource> source, const Options& options)
    : source_(std::move(source)), options_(options), restart_(source_.get()) {}

Mp3StreamDecoder::~Mp3StreamDecoder() {
    syn123_del(resampler_);
}

size_t Mp3StreamDecoder::FrameBytes() const {
    return static_cast<size_t>(outputChannels_) * (options_.sample == Sample::S16 ? 2 : 4);
}

std::unique_ptr<Mp3StreamDecoder> Mp3StreamDecoder::Open(std::unique_ptr<ByteSource> source,
                                                         const Options& options, ErrorCode* error) {
    *error = ERR_SUCCESS;
    if (!source) {
        *error = ERR_BAD_ARGUMENT;
        return nullptr;
    }
    std::unique_ptr<Mp3StreamDecoder> decoder(new (std::nothrow)
                                                  Mp3StreamDecoder(std::move(source), options));
    if (!decoder) {
        *error = ERR_OUT_OF_MEMORY;
        return nullptr;
    }
    decoder->handle_ = NewMpg123Handle(options, error);
    if (!decoder->handle_.get()) {
        return nullptr;
    }
    mpg123_handle* handle = decoder->handle_.get();
    try {
        decoder->dropped_.resize(kWatchedSamples * kClassicChannels * sizeof(float));
    } catch (const std::bad_alloc&) {
        *error = ERR_OUT_OF_MEMORY;
        return nullptr;
    }
    if (!decoder->recent_.Allocate() || !decoder->reader_.Allocate()) {
        *error = ERR_OUT_OF_MEMORY;
        return nullptr;
    }
    decoder->reader_.Attach(decoder->source_.get());
    if ((*error = OpenMpg123Source(handle, &decoder->reader_)) != ERR_SUCCESS) {
        return nullptr;
    }
    // The first frame tells the format; without one this is no MPEG audio.
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK) {
        const ErrorCode cause = decoder->source_->ReadError();
        *error = cause != ERR_SUCCESS ? cause : ERR_BAD_INPUT_FILE;
        return nullptr;
    }
    long encoderDelay = -1;
    long decoderDelay = -1;
    mpg123_getstate(handle, MPG123_ENC_DELAY, &encoderDelay, nullptr);
    mpg123_getstate(handle, MPG123_DEC_DELAY, &decoderDelay, nullptr);
    decoder->leadingTrim_ = encoderDelay >= 0 ? encoderDelay + std::max(0L, decoderDelay) : 0;
    if (options.keepSourceFormat) {
        decoder->outputRate_ = static_cast<int>(rate);
        decoder->outputChannels_ = channels;
    } else {
        decoder->outputRate_ = kClassicRate;
        decoder->outputChannels_ = kClassicChannels;
    }
    decoder->decodedRate_ = decoder->pendingRate_ = decoder->outputRate_;
    decoder->decodedChannels_ = decoder->pendingChannels_ = decoder->outputChannels_;
    try {
        // Sized once for the largest layout and ratio, never per frame.
        decoder->pending_.resize(kStageFrames * 2 * sizeof(float));
    } catch (const std::bad_alloc&) {
        *error = ERR_OUT_OF_MEMORY;
        return nullptr;
    }
    if (!decoder->FollowFormat()) {
        *error = ERR_UNSUPPORTED;
        return nullptr;
    }
    return decoder;
}

bool Mp3StreamDecoder::FollowFormat() {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle_.get(), &rate, &channels, &encoding) != MPG123_OK) {
        return false;
    }
    if (options_.keepSourceFormat) {
        // Reported once the frames before the change are out (see LookAhead).
        decodedRate_ = static_cast<int>(rate);
        decodedChannels_ = channels;
        return true;
    }
    if (channels != kClassicChannels) {
        return false;
    }
    resampling_ = rate != kClassicRate;
    if (!resampling_ || rate == streamRate_) {
        return true;
    }
    if (resampler_ == nullptr) {
        int status = SYN123_OK;
        resampler_ = syn123_new(kClassicRate, kClassicChannels, MPG123_ENC_FLOAT_32, 0, &status);
        if (resampler_ == nullptr) {
            return false;
        }
    }
    if (syn123_setup_resample(resampler_, rate, kClassicRate, kClassicChannels, 0, 0) !=
        SYN123_OK) {
        return false;
    }
    const size_t outFrames = syn123_resample_count(rate, kClassicRate, kDecodeFrames);
    if (outFrames == 0 || kDecodeFrames > syn123_resample_maxincount(rate, kClassicRate)) {
        return false;
    }
    streamRate_ = rate;
    try {
        decoded_.resize(kDecodeFrames * kClassicChannels);
        resampled_.resize(outFrames * kClassicChannels);
        pending_.resize(std::max(pending_.size(), resampled_.size() * sizeof(float)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int Mp3StreamDecoder::Refill() {
    pendingStart_ = pendingEnd_ = 0;
    // A piece is in the format the decoder had when it began; a change comes after it.
    pendingRate_ = decodedRate_;
    pendingChannels_ = decodedChannels_;
    const size_t channels = static_cast<size_t>(decodedChannels_);
    if (resampling_) {
        size_t frames = 0;
        const int status =
            DecodeNative(reinterpret_cast<unsigned char*>(decoded_.data()),
                         decoded_.size() / channels, sizeof(float) * channels, &frames);
        // Stream frames before a seek's restart point never reach the resampler.
        const size_t skipped = std::min(frames, static_cast<size_t>(skip_));
        skip_ -= static_cast<int64_t>(skipped);
        frames -= skipped;
        if (frames > 0) {
            const size_t out = syn123_resample(resampler_, resampled_.data(),
                                               decoded_.data() + skipped * channels, frames);
            const size_t samples = std::min(out * channels, resampled_.size());
            pendingEnd_ =
                StoreFloatSamples(resampled_.data(), samples, options_.sample, pending_.data());
        }
        return status;
    }
    // Native samples staged for conversion (S32 from 16-bit) or partial hand-out.
    const size_t sourceBytes = options_.sample == Sample::F32 ? 4 : 2;
    const size_t frames = std::min(kStageFrames, pending_.size() / (channels * 4));
    unsigned char* stage = pending_.data();
    if (options_.sample == Sample::S32) {
        stage += frames * channels * 2;  // widened in place from the back half
    }
    size_t got = 0;
    const int status = DecodeNative(stage, frames, channels * sourceBytes, &got);
    const size_t samples = got * channels;
    if (options_.sample == Sample::S32) {
        WidenPcm16(stage, samples, pending_.data());
        pendingEnd_ = samples * 4;
    } else {
        pendingEnd_ = samples * sourceBytes;
    }
    return status;
}

size_t Mp3StreamDecoder::PendingFrames() {
    const size_t frameBytes =
        static_cast<size_t>(pendingChannels_) * PcmSampleBytes(options_.sample);
    size_t held = (pendingEnd_ - pendingStart_) / frameBytes;
    if (discard_ > 0 && held > 0) {
        // Frames before a seek's target, decoded only to fill the filters and the synthesis.
        const size_t drop = std::min<size_t>(held, static_cast<size_t>(discard_));
        pendingStart_ += drop * frameBytes;
        discard_ -= static_cast<int64_t>(drop);
        held -= drop;
    }
    if (held == 0) {
        pendingStart_ = pendingEnd_ = 0;  // so every pass makes progress
    }
    return held;
}

int64_t Mp3StreamDecoder::TakePending(uint8_t* destination, int64_t frames) {
    const size_t frameBytes = FrameBytes();
    const size_t take = std::min<size_t>(PendingFrames(), static_cast<size_t>(frames));
    std::memcpy(destination, pending_.data() + pendingStart_, take * frameBytes);
    pendingStart_ += take * frameBytes;
    return static_cast<int64_t>(take);
}

void Mp3StreamDecoder::Advance(int status) {
    if (status == MPG123_NEW_FORMAT) {
        // A false header among damaged bytes would change the format: its frames are dropped.
        dropping_ = FalseFrame();
        if (dropping_) {
            watch_.DropLatest();
            return;
        }
        if (!FollowFormat()) {
            ended_ = true;  // a format this output cannot take ends the stream
        }
        return;
    }
    if (status == MPG123_OK) {
        return;
    }
    // libmpg123 ends the stream where the input fails; the input tells which it was.
    const ErrorCode cause = source_->ReadError();
    if (EndedInsideFrame(handle_.get(), status, *source_)) {
        status = MPG123_DONE;
    }
    if ((status != MPG123_DONE && status != MPG123_NEED_MORE) || cause != ERR_SUCCESS) {
        ended_ = true;
        // Reported by this call, or by the next one after the frames before the failure.
        failure_ = cause != ERR_SUCCESS ? cause : ERR_BAD_CHECKSUM;
    }
    if (pendingEnd_ == pendingStart_) {
        ended_ = true;
    }
}

void Mp3StreamDecoder::LookAhead() {
    while (!ended_ && PendingFrames() == 0) {
        Advance(Refill());
    }
    if (PendingFrames() > 0) {
        outputRate_ = pendingRate_;
        outputChannels_ = pendingChannels_;
    }
}

int64_t Mp3StreamDecoder::Read(uint8_t* destination, int64_t frames) {
    if (frames <= 0) {
        return frames == 0 ? 0 : -ERR_BAD_ARGUMENT;
    }
    // Every frame of the call is in the format reported before it.
    const int rate = outputRate_;
    const int channels = outputChannels_;
    const size_t frameBytes = FrameBytes();
    int64_t delivered = 0;
    while (delivered < frames) {
        if (PendingFrames() > 0) {
            if (pendingRate_ != rate || pendingChannels_ != channels) {
                break;  // the stream changes its format here
            }
            delivered += TakePending(destination + static_cast<size_t>(delivered) * frameBytes,
                                     frames - delivered);
            continue;
        }
        if (ended_) {
            if (failure_ != ERR_SUCCESS && delivered == 0) {
                const ErrorCode failure = failure_;
                failure_ = ERR_SUCCESS;
                return -failure;
            }
            break;
        }
        if (decodedRate_ != rate || decodedChannels_ != channels) {
            break;
        }
        // Always through the stage, in pieces of one size: the decoding, and so what the damage
        // watch sees of it, is then the same whatever the host's requests.
        Advance(Refill());
    }
    position_ += delivered;
    if (options_.keepSourceFormat) {
        // So that a change of format right after these frames is reported before the next call.
        LookAhead();
    }
    return delivered;
}

int Mp3StreamDecoder::Seek(int64_t frame) {
    if (frame < 0) {
        return ERR_BAD_ARGUMENT;
    }
    if (!source_->Seekable()) {
        return ERR_UNSEEKABLE;
    }
    ErrorCode error = ERR_SUCCESS;
    const int64_t total = TotalFrames(&error);
    if (total < 0) {
        return error != ERR_SUCCESS ? error : ERR_UNDEFINED;
    }
    if (frame > total) {
        return ERR_BAD_ARGUMENT;
    }
    if (scan_.joined) {
        return ERR_UNSUPPORTED;
    }
    pendingStart_ = pendingEnd_ = 0;
    discard_ = 0;
    ended_ = false;
    failure_ = ERR_SUCCESS;
    deliveredFrom_ = frame;
    if (resampling_) {
        return SeekResampled(frame);
    }
    bool fromStart = false;
    if (!SeekNative(frame, &fromStart)) {
        ended_ = true;
        return FromMpg123(handle_.get(), ERR_READ_FAILED);
    }
    // At the stream's own rate the stream's frames are the output's.
    discard_ = skip_;
    skip_ = 0;
    position_ = frame;
    if (options_.keepSourceFormat) {
        LookAhead();  // the target's own format, where the stream has several
    }
    return ERR_SUCCESS;
}

// Reopened, the decoder's synthesis starts afresh (a handle that has decoded elsewhere would sum
// in another order, see RestartSource). It restarts two frames before the target's (the frame
// before it gives the target its overlap and synthesis history; an MPEG-2 frame holds only one
// granule), moved back to where the blocks it makes before the target's frame match those of a
// decode from the start in number modulo 16.
bool Mp3StreamDecoder::SeekNative(int64_t sample, bool* fromStart) {
    mpg123_close(handle_.get());
    const int64_t raw = sample + leadingTrim_;  // counted from the first frame's first sample
    const int64_t samplesPerFrame = std::max(1, scan_.samplesPerFrame);
    const int64_t blocks = samplesPerFrame / 32;
    const int64_t period = 16 / std::gcd(int64_t{16}, std::max<int64_t>(1, blocks));
    const int64_t primers = scan_.layer == 3 ? 1 : 0;
    int64_t restart = raw / samplesPerFrame - kDecodeAhead;
    restart -= ((restart - primers) % period + period) % period;
    *fromStart = restart < std::max<int64_t>(1, primers) ||
                 !restart_.Prepare(scan_.frameOffsets, static_cast<size_t>(restart)) ||
                 restart_.PrimerFrames() != primers;
    ByteSource* input = *fromStart ? source_.get() : &restart_;
    if (SetMpg123Flags(handle_.get(), options_, !*fromStart) != ERR_SUCCESS ||
        input->Seek(0, 0) != 0) {
        return false;
    }
    reader_.Attach(input);
    dropping_ = false;
    readerShift_ = *fromStart ? 0 : restart_.RestartOffset() - restart_.PrimerBytes();
    if (*fromStart) {
        watch_.Restart(0, 0, 0, 0);
    } else {
        const int64_t first = restart - primers;
        watch_.Restart(first, first * samplesPerFrame - leadingTrim_, readerShift_,
                       restart_.PrimerBytes());
    }
    if (mpg123_open_handle(handle_.get(), &reader_) != MPG123_OK) {
        return false;
    }
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle_.get(), &rate, &channels, &encoding) != MPG123_OK) {
        return false;
    }
    if (options_.keepSourceFormat) {
        // Opened afresh: the first frame's format, until the stream says otherwise.
        decodedRate_ = static_cast<int>(rate);
        decodedChannels_ = channels;
    }
    if (*fromStart) {
        skip_ = sample;
        decodeLeft_ = -1;  // the decoder trims the end itself
    } else {
        skip_ = raw - (restart - primers) * samplesPerFrame;
        decodeLeft_ = skip_ + scan_.nativeFrames - sample;
    }
    return true;
}

// The resampler's output lines up with a continuous run only at whole periods of the two
// rates, so decoding restarts at such a point, early enough for the filters to settle, and
// the frames up to the target are dropped.
int Mp3StreamDecoder::SeekResampled(int64_t frame) {
    const int64_t period = std::gcd(static_cast<int64_t>(streamRate_), int64_t{kClassicRate});
    const int64_t periodIn = streamRate_ / period;
    const int64_t periodOut = kClassicRate / period;
    // The filters are recursive: their state after a restart approaches a continuous run's but
    // never meets it exactly. This much input brings the difference down to float rounding.
    const auto history = std::max<int64_t>(
        kResampleSettleFrames,
        static_cast<int64_t>(syn123_resample_history(streamRate_, kClassicRate, 0)));
    const int64_t historyPeriods = (history + periodIn - 1) / periodIn;
    int64_t restartPeriod = std::max<int64_t>(0, frame / periodOut - historyPeriods);
    bool fromStart = false;
    if (!SeekNative(restartPeriod * periodIn, &fromStart)) {
        ended_ = true;
        return FromMpg123(handle_.get(), ERR_READ_FAILED);
    }
    if (fromStart) {
        skip_ = 0;  // the resampler runs from the stream's start
    }
    // Clearing the rates empties the filters' history; the same rates set it up fresh.
    syn123_setup_resample(resampler_, 0, 0, 0, 0, 0);
    if (syn123_setup_resample(resampler_, streamRate_, kClassicRate, kClassicChannels, 0, 0) !=
        SYN123_OK) {
        ended_ = true;
        return ERR_UNDEFINED;
    }
    if (fromStart) {
        restartPeriod = 0;
    }
    discard_ = frame - restartPeriod * periodOut;
    position_ = frame;
    return ERR_SUCCESS;
}

int64_t Mp3StreamDecoder::TotalFrames(ErrorCode* error) {
    *error = ERR_SUCCESS;
    if (total_ != -2) {
        *error = totalError_;
        return total_;
    }
    if (!source_->Seekable()) {
        *error = ERR_UNSEEKABLE;
        return -1;
    }
    total_ = -1;
    totalError_ = ERR_UNDEFINED;
    // A second reader over its own position, so the decoding is left exactly as it was.
    std::unique_ptr<ByteSource> view = source_->Clone();
    if (!view) {
        *error = totalError_ = ERR_OUT_OF_MEMORY;
        return -1;
    }
    if (const ErrorCode scanned = ScanMpegSource(view.get(), options_, &scan_);
        scanned != ERR_SUCCESS) {
        *error = totalError_ = scanned;
        return -1;
    }
    if (scan_.nativeFrames < 0) {
        *error = totalError_ = ERR_UNSUPPORTED;
        return -1;
    }
    total_ = options_.keepSourceFormat || scan_.firstRate == kClassicRate
                 ? scan_.nativeFrames
                 : syn123_resample_total(scan_.firstRate, kClassicRate, scan_.nativeFrames);
    totalError_ = ERR_SUCCESS;
    return total_;
}

}  // namespace audiodec
