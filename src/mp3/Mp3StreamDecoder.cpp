#include "mp3/Mp3StreamDecoder.h"

#include <mpg123.h>
#include <syn123.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "platform/PcmConversion.h"

static_assert(sizeof(off_t) == 8, "the MPEG reader needs 64-bit offsets");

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

mpg123_ssize_t ReadSource(void* source, void* buffer, size_t bytes) {
    const int64_t got = static_cast<ByteSource*>(source)->Read(buffer, static_cast<int64_t>(bytes));
    return static_cast<mpg123_ssize_t>(got);
}

off_t SeekSource(void* source, off_t offset, int origin) {
    return static_cast<off_t>(static_cast<ByteSource*>(source)->Seek(offset, origin));
}

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

ErrorCode FromMpg123(mpg123_handle* handle, ErrorCode fallback) {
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

}  // namespace

Mp3StreamDecoder::Mp3StreamDecoder(std::unique_ptr<ByteSource> source, const Options& options)
    : source_(std::move(source)), options_(options) {}

Mp3StreamDecoder::~Mp3StreamDecoder() {
    syn123_del(resampler_);
    mpg123_delete(handle_);
}

size_t Mp3StreamDecoder::FrameBytes() const {
    return static_cast<size_t>(outputChannels_) * (options_.sample == Sample::S16 ? 2 : 4);
}

// The same parameters as the conversion stream's (gapless, junk of any length skipped, mono
// doubled), so both give the same samples; with KeepSourceFormat the stream's own layout.
ErrorCode Mp3StreamDecoder::Configure(mpg123_handle* handle) {
    long flags = MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_ENDIAN;
    if (!options_.keepSourceFormat) {
        flags |= MPG123_FORCE_STEREO;
    }
    if (mpg123_param(handle, MPG123_FLAGS, flags, 0.0) != MPG123_OK ||
        mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0.0) != MPG123_OK ||
        mpg123_format_none(handle) != MPG123_OK) {
        return FromMpg123(handle, ERR_UNDEFINED);
    }
    const bool wantFloat = options_.sample == Sample::F32;
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
        int layout = MPG123_MONO | MPG123_STEREO;
        int encoding = wantFloat ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16;
        if (!options_.keepSourceFormat) {
            layout = MPG123_STEREO;
            if (rates[i] != kClassicRate) {
                encoding = MPG123_ENC_FLOAT_32;  // for the resampler
            }
        }
        if (mpg123_format(handle, rates[i], layout, encoding) != MPG123_OK) {
            return FromMpg123(handle, ERR_UNDEFINED);
        }
    }
    return ERR_SUCCESS;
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
    int status = MPG123_OK;
    decoder->handle_ = mpg123_new(nullptr, &status);
    if (decoder->handle_ == nullptr) {
        *error = ERR_OUT_OF_MEMORY;
        return nullptr;
    }
    mpg123_handle* handle = decoder->handle_;
    if ((*error = decoder->Configure(handle)) != ERR_SUCCESS) {
        return nullptr;
    }
    if (mpg123_replace_reader_handle(handle, ReadSource, SeekSource, nullptr) != MPG123_OK ||
        mpg123_open_handle(handle, decoder->source_.get()) != MPG123_OK) {
        *error = FromMpg123(handle, ERR_READ_FAILED);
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
    if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK) {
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
        size_t done = 0;
        const int status = mpg123_read(handle_, reinterpret_cast<unsigned char*>(decoded_.data()),
                                       decoded_.size() * sizeof(float), &done);
        const size_t frames = done / (sizeof(float) * channels);
        if (frames > 0) {
            const size_t out =
                syn123_resample(resampler_, resampled_.data(), decoded_.data(), frames);
            const size_t samples = std::min(out * channels, resampled_.size());
            pendingEnd_ =
                StoreFloatSamples(resampled_.data(), samples, options_.sample, pending_.data());
        }
        return status;
    }
    // Native samples staged for conversion (S32 from 16-bit) or partial hand-out.
    const size_t sourceBytes = options_.sample == Sample::F32 ? 4 : 2;
    const size_t frames = std::min(kStageFrames, pending_.size() / (channels * 4));
    size_t done = 0;
    unsigned char* stage = pending_.data();
    if (options_.sample == Sample::S32) {
        stage += frames * channels * 2;  // widened in place from the back half
    }
    const int status = mpg123_read(handle_, stage, frames * channels * sourceBytes, &done);
    const size_t samples = done / sourceBytes;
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
            delivered += TakePending(destination + delivered * frameBytes, frames - delivered);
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
        if (!resampling_ && options_.sample != Sample::S32 && discard_ == 0) {
            // Native samples in the output format go straight to the host.
            size_t done = 0;
            const int status =
                mpg123_read(handle_, destination + delivered * frameBytes,
                            static_cast<size_t>(frames - delivered) * frameBytes, &done);
            delivered += static_cast<int64_t>(done / frameBytes);
            Advance(status);
        } else {
            Advance(Refill());
        }
    }
    position_ += delivered;
    if (options_.keepSourceFormat) {
        // So that a change of format right after these frames is reported before the next call.
        LookAhead();
    }
    return delivered;
}

int Mp3StreamDecoder::PrerollFrames() {
    mpg123_frameinfo2 info{};
    if (mpg123_info2(handle_, &info) != MPG123_OK || info.layer != 3) {
        return 2;
    }
    // Layer III's bit reservoir reaches back this many bytes of main data at most.
    const bool mpeg1 = info.version == MPG123_1_0;
    const int reach = mpeg1 ? 511 : 255;
    const bool mono = info.mode == MPG123_M_MONO;
    const int sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const int crc = (info.flags & MPG123_CRC) != 0 ? 2 : 0;
    // A variable bit rate may drop to the smallest frame the version allows anywhere.
    int frameBytes = info.framesize;
    if (info.vbr != MPG123_CBR && info.rate > 0) {
        const long lowest = mpeg1 ? 32000 : 8000;
        frameBytes = static_cast<int>((mpeg1 ? 144 : 72) * lowest / info.rate);
    }
    const int mainData = std::max(1, frameBytes - 4 - sideInfo - crc);
    // The frame before the target (its overlap and synthesis history) and the one before that
    // (MPEG-2 frames hold one granule) must decode with their reservoir complete.
    return (reach + mainData - 1) / mainData + 2;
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
    if (resampling_) {
        return SeekResampled(frame);
    }
    bool fromStart = false;
    if (!SeekNative(frame, &fromStart)) {
        ended_ = true;
        return FromMpg123(handle_, ERR_READ_FAILED);
    }
    discard_ = fromStart ? frame : 0;
    position_ = frame;
    if (options_.keepSourceFormat) {
        LookAhead();  // the target's own format, where the stream has several
    }
    return ERR_SUCCESS;
}

// The decoder decodes the preroll frames and drops their samples. Its synthesis arranges its
// sums by how many frames it has run since it was reset, in steps of two frames, so the preroll
// starts an even number of frames after the frame a decode from the start begins its output in
// (the one holding the trimmed start: the encoder's and the decoder's delay).
bool Mp3StreamDecoder::SeekNative(int64_t sample, bool* fromStart) {
    // The synthesis keeps its place in its window across seeks, so a handle that has decoded
    // elsewhere sums in another order: the stream is opened afresh, with the scan's frame index,
    // which costs the parse of its first frame and no decoding.
    mpg123_close(handle_);
    if (source_->Seek(0, 0) != 0 || mpg123_open_handle(handle_, source_.get()) != MPG123_OK) {
        return false;
    }
    if (!scan_.index.empty()) {
        mpg123_set_index(handle_, scan_.index.data(), scan_.indexStep, scan_.index.size());
    }
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle_, &rate, &channels, &encoding) != MPG123_OK) {
        return false;
    }
    if (options_.keepSourceFormat) {
        // Opened afresh: the first frame's format, until the stream says otherwise.
        decodedRate_ = static_cast<int>(rate);
        decodedChannels_ = channels;
    }
    int preroll = PrerollFrames();
    long encoderDelay = -1;
    long decoderDelay = -1;
    mpg123_getstate(handle_, MPG123_ENC_DELAY, &encoderDelay, nullptr);
    mpg123_getstate(handle_, MPG123_DEC_DELAY, &decoderDelay, nullptr);
    const int64_t skipped = encoderDelay >= 0 ? encoderDelay + std::max(0L, decoderDelay) : 0;
    const int samplesPerFrame = std::max(1, mpg123_spf(handle_));
    // Counted from the frame the trimmed start lies in.
    const int64_t target = (sample + skipped) / samplesPerFrame - skipped / samplesPerFrame;
    if (target <= preroll) {
        // The preroll would reach the start: decoding from there, as opened, is the same thing.
        *fromStart = true;
        return true;
    }
    *fromStart = false;
    if ((target - preroll) % 2 != 0) {
        ++preroll;
    }
    mpg123_param(handle_, MPG123_PREFRAMES, preroll, 0.0);
    return mpg123_seek(handle_, static_cast<off_t>(sample), SEEK_SET) >= 0;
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
        return FromMpg123(handle_, ERR_READ_FAILED);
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
    int status = MPG123_OK;
    Handle scanner(mpg123_new(nullptr, &status));
    if (!view || !scanner) {
        *error = totalError_ = ERR_OUT_OF_MEMORY;
        return -1;
    }
    if (Configure(scanner.get()) != ERR_SUCCESS ||
        mpg123_replace_reader_handle(scanner.get(), ReadSource, SeekSource, nullptr) != MPG123_OK ||
        mpg123_open_handle(scanner.get(), view.get()) != MPG123_OK) {
        *error = totalError_ = FromMpg123(scanner.get(), ERR_READ_FAILED);
        return -1;
    }
    const ErrorCode scanned = ScanMpegStream(scanner.get(), &scan_);
    if (scanned != ERR_SUCCESS) {
        *error = totalError_ =
            scanned == ERR_READ_FAILED ? FromMpg123(scanner.get(), scanned) : scanned;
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
