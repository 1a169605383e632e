#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ErrorCode.h"
#include "engine/PcmConversion.h"
#include "io/ByteSource.h"
#include "mp3/FrameWatch.h"
#include "mp3/MpegStreamScan.h"
#include "mp3/Mpg123Handle.h"
#include "mp3/RecentBytes.h"
#include "mp3/RestartSource.h"

struct mpg123_handle_struct;
struct syn123_struct;

namespace audiodec {

// Damage among the frames a decoder delivered (see FrameWatch), in the output's frames.
struct Mp3Damage {
    int64_t frame = 0;   // the first damaged MPEG frame, counted from 1
    int64_t byte = 0;    // where the damage starts in the input
    int64_t frames = 0;  // output frames not decoded from intact data: delivered or lost
    int64_t lost = 0;    // of them, those lost from the timeline
    bool crcOnly = false;
};

// An MPEG audio decoder that reads a ByteSource itself, for the host interface's bulk reads,
// exact seeks and lengths. Without KeepSourceFormat it gives what the conversion stream of the
// classic MP3 family gives (44.1 kHz stereo: frames at their own rate with the encoder's delay
// and padding trimmed, resampled only when that rate differs), sample for sample; with it, the
// stream's own rate and channels, which change where the stream changes them. Either way the
// frames are the same whatever the sizes of the reads that take them. FrameWatch judges every
// frame decoded, so that damage libmpg123 passes over is known. A frame libmpg123 finds only
// after damage, in another format, and that no frame of its kind follows (a false header among
// damaged bytes) is dropped, so that a damaged stream keeps its format.
class Mp3StreamDecoder {
  public:
    using Sample = PcmSample;
    using Options = Mp3Output;

    // Null with *error set: ERR_BAD_INPUT_FILE when the input holds no MPEG audio frame.
    static std::unique_ptr<Mp3StreamDecoder> Open(std::unique_ptr<ByteSource> source,
                                                  const Options& options, ErrorCode* error);
    ~Mp3StreamDecoder();
    Mp3StreamDecoder(const Mp3StreamDecoder&) = delete;
    Mp3StreamDecoder& operator=(const Mp3StreamDecoder&) = delete;

    // The format of the frames the next Read delivers.
    int OutputRate() const { return outputRate_; }
    int OutputChannels() const { return outputChannels_; }
    size_t FrameBytes() const;

    // Up to `frames` whole frames into destination, all in the format reported before the call:
    // frames written, 0 only at the end, or a negative ErrorCode (-ERR_...). A call stops short
    // where the stream's own format changes (KeepSourceFormat), and the format reported then is
    // the new one.
    int64_t Read(uint8_t* destination, int64_t frames);
    // 0, or an ErrorCode. The next Read starts at `frame` (clamped to the end).
    int Seek(int64_t frame);
    int64_t Tell() const { return position_; }
    // Frames Read delivers in all, found by a scan beside the decoding (once); -1 when unknown:
    // ERR_UNSEEKABLE, or ERR_UNSUPPORTED for streams joined together (see MpegStreamScan).
    int64_t TotalFrames(ErrorCode* error);
    bool Seekable() const { return source_->Seekable(); }
    // Another reader over the input from its start (null when it cannot seek).
    std::unique_ptr<ByteSource> CloneSource() { return source_->Clone(); }
    // The damage among the frames delivered so far, each once and oldest first (all of it once
    // the end is met); false when there is none to take.
    bool TakeDamage(Mp3Damage* damage);

    // For the engine's facts and tags: the handle as opened (its tags parsed, nothing decoded
    // yet), the gapless trim at the start, and the scan once TotalFrames has run.
    mpg123_handle_struct* Mpg123() const { return handle_.get(); }
    int64_t LeadingTrim() const { return leadingTrim_; }
    const MpegStreamScan& Scan() const { return scan_; }

  private:
    Mp3StreamDecoder(std::unique_ptr<ByteSource> source, const Options& options);
    // Follows a change of the stream's format; false when it cannot be served.
    bool FollowFormat();
    // Up to `frames` stream frames of `frameBytes` into out, no further than a restarted decoder
    // may go (*got of them); MPG123_ status. Reads one MPEG frame at most at a time, for the
    // watch.
    int DecodeNative(unsigned char* out, size_t frames, size_t frameBytes, size_t* got);
    // Decodes and drops the samples of false frames up to the next change of format or the
    // frame that follows on its own; MPG123_ status.
    int DropFalseFrames();
    // Whether libmpg123's output format is the one followed.
    bool FormatFollowed();
    // Whether the frame just met, after damage and in another format, is a false one: no frame
    // of its kind follows it.
    bool FalseFrame();
    // The decoding's samples as the output's frames.
    int64_t OutputFrames(int64_t samples, long rate) const;
    // Decodes the next piece into the pending buffer; MPG123_ status.
    int Refill();
    // Acts on a decoding step's MPG123_ status: a new format followed, the end or a failure
    // noted.
    void Advance(int status);
    // Whole frames pending, after dropping those a seek still discards.
    size_t PendingFrames();
    int64_t TakePending(uint8_t* destination, int64_t frames);
    // Decodes ahead until frames are pending (or the end), and reports their format: the next
    // Read's.
    void LookAhead();
    int SeekResampled(int64_t frame);
    // Reopens the stream so that, after skip_ stream frames, it decodes from `sample` exactly as
    // a decode from the start; *fromStart when it is that decode.
    bool SeekNative(int64_t sample, bool* fromStart);

    std::unique_ptr<ByteSource> source_;
    Options options_;
    Mpg123Handle handle_;
    syn123_struct* resampler_ = nullptr;
    int outputRate_ = 0;  // what the next Read delivers
    int outputChannels_ = 0;
    int decodedRate_ = 0;  // what the decoder hands out next
    int decodedChannels_ = 0;
    int pendingRate_ = 0;  // of the frames in pending_
    int pendingChannels_ = 0;
    long streamRate_ = 0;
    bool resampling_ = false;
    bool ended_ = false;
    ErrorCode failure_ = ERR_SUCCESS;  // to report once the frames before it are out
    int64_t position_ = 0;
    int64_t total_ = -2;  // not scanned yet
    ErrorCode totalError_ = ERR_SUCCESS;
    std::vector<float> decoded_;
    std::vector<float> resampled_;
    std::vector<uint8_t> pending_;  // output bytes not yet handed out
    size_t pendingStart_ = 0;
    size_t pendingEnd_ = 0;
    int64_t discard_ = 0;  // output frames still to drop after a seek
    int64_t skip_ = 0;     // stream frames a seek still drops before resampling
    // Stream frames a restarted decoder may still hand out (it trims no padding); -1: no limit.
    int64_t decodeLeft_ = -1;
    int64_t leadingTrim_ = 0;  // the gapless trim at the start: the encoder's and decoder's delay
    MpegStreamScan scan_;      // its frame offsets serve the seeks
    RestartSource restart_;
    RecentBytes recent_;
    RecentBytesSource reader_{&recent_};  // what libmpg123 reads through
    FrameWatch watch_{&recent_};
    // Samples per read of libmpg123: no frame yields fewer (layer I), so that a read decodes one
    // frame at most and the watch sees every frame.
    static constexpr size_t kWatchedSamples = 384;
    int64_t readerShift_ = 0;       // the input's offset of the reader's first byte
    bool dropping_ = false;         // the frame being decoded is a false one
    std::vector<uint8_t> dropped_;  // where its samples go
    int64_t deliveredFrom_ = 0;     // the latest seek's target
};

}  // namespace audiodec
