#include "ogg/OggEngine.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "ogg/ChannelOrder.h"
#include "ogg/VorbisComments.h"

namespace audiodec {

namespace {

// Frames held back after a hole while its gap is not known yet: beyond this much PCM the gap,
// once known, is put where it shows instead.
constexpr size_t kMostHeldBytes = size_t{4} << 20;
// A Vorbis packet completes at most this many new frames (half of the largest block, 8192),
// and takes at least two bytes of its page: no stream holds more frames than this per byte.
constexpr int64_t kMostFramesPerByte = 2048;

}  // namespace

OggEngine::OggEngine(std::unique_ptr<ByteSource> source, const EngineOptions& options,
                     const OggOptions& ogg)
    : source_(std::move(source)),
      options_(options),
      ogg_(ogg),
      sample_(LayoutOf(options.sampleFormat)),
      file_(ogg.wavOrder),
      queue_(PcmSampleBytes(sample_)),
      notes_(ogg.fillHoles) {}

OggEngine::~OggEngine() = default;

std::unique_ptr<OggEngine> OggEngine::Open(std::unique_ptr<ByteSource> source,
                                           const EngineOptions& options, const OggOptions& ogg,
                                           Report* failure) {
    Report ignored;
    Report& out = failure != nullptr ? *failure : ignored;
    out.Clear();
    if (!source) {
        out.code = ERR_BAD_ARGUMENT;
        out.message = "no input";
        return nullptr;
    }
    try {
        std::unique_ptr<OggEngine> engine(new OggEngine(std::move(source), options, ogg));
        out.code = engine->OpenStream();
        if (out.code == ERR_SUCCESS) {
            return engine;
        }
        out.message = out.code == ERR_BAD_INPUT_FILE ? "no Ogg Vorbis stream"
                      : out.code == ERR_DAMAGED      ? "the Ogg Vorbis headers are damaged"
                                                     : "the Ogg Vorbis stream cannot be opened";
    } catch (const std::bad_alloc&) {
        out.code = ERR_OUT_OF_MEMORY;
        out.message = "out of memory opening the Ogg Vorbis stream";
    }
    return nullptr;
}

ErrorCode OggEngine::OpenStream() {
    const bool seekable = source_->Seekable() && OggInput::EndReachable(*source_);
    if (ogg_.fillHoles) {
        watch_ = std::make_unique<PageWatch>();
    }
    const int64_t start = seekable ? source_->Tell() : 0;
    input_ = std::make_unique<OggInput>(*source_, watch_.get());
    int result = file_.Open(*input_, seekable);
    if (result == OV_EREAD && seekable && ogg_.fillHoles && source_->ReadError() == ERR_SUCCESS &&
        source_->Seek(start, 0) == start) {
        // A later link whose headers are damaged fails libvorbisfile's survey of the links
        // though nothing failed to read: read front to back, the file gives what a pipe would.
        if (watch_) {
            watch_->Restart(start);
        }
        result = file_.Open(*input_, false);
    }
    if (result < 0) {
        const ErrorCode cause = source_->ReadError();
        if (cause != ERR_SUCCESS) {
            return cause;
        }
        // Recognised as Ogg Vorbis by its first page, the stream's headers are damaged.
        return ogg_.fillHoles && result == OV_EBADHEADER ? ERR_DAMAGED : FromVorbisfile(result);
    }
    OggVorbis_File* vf = file_.get();
    seekable_ = ov_seekable(vf) != 0;
    total_ = seekable_ ? ov_pcm_total(vf, -1) : -1;
    // Where a file's stream ends is read once, for its bitrate now and its verdict at the end.
    endKnown_ = seekable_ && ReadEnding(*source_, &ending_);
    bitrateKbps_ = file_.AudioBitrate(endKnown_ ? &ending_ : nullptr);
    const PcmQueue::Format first = Current();
    rate_ = first.rate;
    channels_ = first.channels;
    if (watch_) {
        watch_->Take(ov_raw_tell(vf));  // the headers are behind us
    }
    if (const vorbis_comment* comments = ov_comment(vf, -1)) {
        ReadVorbisComments(*comments, &tags_, &pictures_);
    }
    // Room for the pieces, so that decoding allocates nothing.
    queue_.Reserve(std::max<size_t>(1 << 17, 4096 * static_cast<size_t>(channels_) * 4));
    return ERR_SUCCESS;
}

PcmQueue::Format OggEngine::Current() const {
    const vorbis_info* info = file_.Info(-1);
    return info != nullptr ? PcmQueue::Format{static_cast<int>(info->rate), info->channels}
                           : PcmQueue::Format{rate_, channels_};
}

StreamFacts OggEngine::Facts() const {
    PcmQueue::Format next{rate_, channels_};
    if (ogg_.factsAhead) {
        queue_.Front(&next);
    }
    StreamFacts facts;
    facts.sampleRate = next.rate;
    facts.channels = next.channels;
    facts.bitsPerSample = sample_ == PcmSample::S16 ? 16 : 32;
    facts.sourceBitsPerSample = 0;
    facts.sampleFormat = options_.sampleFormat;
    facts.channelMask = ogg_.wavOrder || next.channels <= 2 ? WavChannelMask(next.channels) : 0;
    facts.totalFrames = seekable_ && total_ >= 0 ? total_ : -1;
    facts.seekable = seekable_;
    facts.bitrateKbps = bitrateKbps_;
    return facts;
}

int64_t OggEngine::Failed(ErrorCode code, std::string what) {
    report_.code = code;
    report_.message = std::move(what);
    // ERR_UNDEFINED is negative already.
    return code == ERR_UNDEFINED ? int64_t{ERR_UNDEFINED} : -static_cast<int64_t>(code);
}

int64_t OggEngine::Read(void* destination, int64_t frames) {
    report_.Clear();
    if (frames < 0 || (destination == nullptr && frames > 0)) {
        return Failed(ERR_BAD_ARGUMENT, "a negative count or no buffer");
    }
    Output out;
    out.data = static_cast<uint8_t*>(destination);
    out.wanted = frames;
    const auto frameBytes = static_cast<int64_t>(
        static_cast<size_t>(std::max(1, Facts().channels)) * PcmSampleBytes(sample_));
    const int64_t most = std::numeric_limits<int64_t>::max();
    out.capacity = static_cast<size_t>(frames <= most / frameBytes ? frames * frameBytes : most);
    for (;;) {
        if (Emit(out)) {
            continue;
        }
        if (out.stopped || out.frames == out.wanted) {
            break;
        }
        if (pendingError_ != ERR_SUCCESS) {
            if (out.frames > 0) {
                break;
            }
            const ErrorCode error = std::exchange(pendingError_, ERR_SUCCESS);
            return Failed(error, UndecodableAt());
        }
        const Step step = Refill();
        if (step == Step::End) {
            if (out.frames == 0) {
                ReportEnd();
            }
            break;
        }
        if (step == Step::Failed) {
            if (out.frames > 0) {
                // The frames before the failure go out first.
                if (ogg_.fillHoles) {
                    pendingError_ = failure_;
                }
                break;
            }
            return Failed(failure_, UndecodableAt());
        }
    }
    FinishRead(out);
    return out.frames;
}

std::string OggEngine::UndecodableAt() const {
    return "the Vorbis stream cannot be decoded before byte " +
           std::to_string(ov_raw_tell(file_.get())) + " (libvorbisfile code " +
           std::to_string(lastVorbisError_) + ")";
}

bool OggEngine::Emit(Output& out) {
    PcmQueue::Format format;
    if (holes_.Holding() || !queue_.Front(&format)) {
        return false;
    }
    if (out.frames > 0 && !(format == out.format)) {
        out.stopped = true;  // one call never spans a change of format
        return false;
    }
    const size_t frameBytes = static_cast<size_t>(format.channels) * PcmSampleBytes(sample_);
    const int64_t room = std::min(out.wanted - out.frames,
                                  static_cast<int64_t>((out.capacity - out.written) / frameBytes));
    if (room <= 0) {
        out.stopped = true;
        return false;
    }
    const PcmQueue::Taken taken = queue_.Take(out.data + out.written, room);
    if (taken.silence) {
        damaged_ += taken.frames;
    }
    position_ += taken.frames;
    notes_.Say(report_);
    out.format = format;
    out.frames += taken.frames;
    out.written += static_cast<size_t>(taken.frames) * frameBytes;
    return true;
}

void OggEngine::FinishRead(const Output& out) {
    if (out.frames > 0) {
        rate_ = out.format.rate;
        channels_ = out.format.channels;
    }
    // More frames than libvorbisfile's survey of the links counted (a second stream under the
    // first one's serial number, which the survey cannot tell apart): the total was wrong.
    if (ogg_.fillHoles && total_ >= 0 && position_ > total_) {
        if (report_.code == ERR_SUCCESS) {
            report_.code = ERR_DAMAGED;
            report_.message = "the Ogg stream goes on past the " + std::to_string(total_) +
                              " frames its granule positions count: its length is not known";
        }
        total_ = -1;
    }
    // Damage the call met with nothing after it to deliver.
    if (queue_.Empty()) {
        notes_.Say(report_);
    }
    // The next frames decoded ahead, so that Facts can name their format.
    if (ogg_.factsAhead && queue_.Empty() && pendingError_ == ERR_SUCCESS &&
        Refill() == Step::Failed) {
        pendingError_ = failure_;
    }
}

OggEngine::Step OggEngine::Refill() {
    for (;;) {
        const VorbisFile::Piece piece = file_.Decode(sample_, queue_);
        if (piece.result > 0) {
            if (Queue(piece)) {
                return Step::Piece;
            }
            continue;
        }
        const bool held = !queue_.Empty();
        if (piece.result == OV_HOLE) {
            MetHole();
            continue;
        }
        holes_.StopHolding();
        if (piece.result == 0) {
            // What was held goes out first; the end comes again.
            return held ? Step::Piece : AtEnd();
        }
        lastVorbisError_ = piece.result;
        failure_ = FromVorbisfile(piece.result);
        if (StepOver()) {
            continue;
        }
        if (!held) {
            return Step::Failed;
        }
        if (ogg_.fillHoles) {
            pendingError_ = failure_;  // after what was held
        }
        return Step::Piece;
    }
}

bool OggEngine::Queue(const VorbisFile::Piece& piece) {
    const auto frames = static_cast<size_t>(piece.result);
    PcmQueue::Format last;
    if (holes_.Holding() && queue_.Front(&last) && !(last == piece.format)) {
        holes_.StopHolding();  // a hole at a link's end: its gap is not waited for
    }
    queue_.Commit(piece.bytes, piece.format);
    if (ogg_.fillHoles) {
        OggVorbis_File* vf = file_.get();
        const int64_t gap =
            holes_.OnPiece(static_cast<int64_t>(frames), ov_pcm_tell(vf), ov_raw_tell(vf));
        if (gap > 0) {
            FillGap(gap);
        }
    }
    if (holes_.Holding() && queue_.PcmBytes() < kMostHeldBytes) {
        return false;
    }
    holes_.StopHolding();
    return true;
}

void OggEngine::MetHole() {
    OggVorbis_File* vf = file_.get();
    const int64_t raw = ov_raw_tell(vf);
    if (!watch_) {
        notes_.Note(report_, ERR_BAD_CHECKSUM,
                    "a hole in the Ogg stream before byte " + std::to_string(raw));
        return;
    }
    const PageWatch::Claim claim = watch_->Take(raw);
    if (!claim.damaged && claim.newStream) {
        return;  // the next link of a chained stream read front to back: no loss
    }
    notes_.Note(report_, ERR_BAD_CHECKSUM, claim.Describe(raw));
    holes_.AfterHole(ov_pcm_tell(vf), raw);
}

bool OggEngine::StepOver() {
    // Packets or a link's headers that cannot be decoded are damage to step over, named, as long
    // as libvorbisfile moves on through the input; where it stays, the failure is the call's.
    const int64_t raw = ov_raw_tell(file_.get());
    if (!ogg_.fillHoles || raw == lastFailureAt_) {
        return false;
    }
    lastFailureAt_ = raw;
    notes_.Note(report_, ERR_BAD_CHECKSUM, UndecodableAt() + ", stepped over");
    return true;
}

void OggEngine::FillGap(int64_t gap) {
    // Bounded by what the granule positions allow after the frames delivered and queued, and
    // without them by what the bytes read so far can hold.
    const int64_t ahead = position_ + queue_.Frames();
    const int64_t limit = seekable_
                              ? std::max<int64_t>(0, total_) - ahead
                              : std::min(input_->BytesRead(),
                                         std::numeric_limits<int64_t>::max() / kMostFramesPerByte) *
                                        kMostFramesPerByte -
                                    ahead;
    gap = std::min(gap, std::max<int64_t>(0, limit));
    if (gap == 0) {
        return;
    }
    PcmQueue::Format format = Current();
    queue_.Front(&format);
    queue_.PushSilenceFront(gap, format);
    const std::string filled = std::to_string(gap) + " frames lost, filled with silence";
    notes_.Add(report_, ERR_BAD_CHECKSUM, filled,
               filled + " before byte " + std::to_string(ov_raw_tell(file_.get())));
}

OggEngine::Step OggEngine::AtEnd() {
    // Granule positions that promise more frames than came: the rest is silence, so that the
    // total holds.
    const int64_t shortfall = total_ - position_;
    if (ogg_.fillHoles && seekable_ && !shortfallFilled_ && shortfall > 0) {
        shortfallFilled_ = true;
        queue_.PushSilenceFront(shortfall, PcmQueue::Format{rate_, channels_});
        notes_.Note(report_, ERR_DAMAGED,
                    "the Ogg stream ends " + std::to_string(shortfall) +
                        " frames before its granule positions do: filled with silence");
        return Step::Piece;
    }
    return Step::End;
}

void OggEngine::ReportEnd() {
    if (endJudged_) {
        return;
    }
    endJudged_ = true;
    PageWatch::Ending ending = ending_;
    bool known = endKnown_;
    if (!seekable_ && watch_) {
        ending = watch_->End();  // it saw every byte
        known = true;
    }
    if (!known || !ending.CutShort()) {
        return;
    }
    damaged_ += ending.MissingFrames();
    if (report_.code == ERR_SUCCESS) {
        report_.code = ERR_DAMAGED;
        report_.message = ending.Describe();
    }
}

ErrorCode OggEngine::Seek(int64_t frame) {
    report_.Clear();
    if (!seekable_) {
        Failed(ERR_UNSEEKABLE, "the input cannot seek");
        return ERR_UNSEEKABLE;
    }
    const int64_t total = ov_pcm_total(file_.get(), -1);
    if (frame < 0 || (total >= 0 && frame > total)) {
        Failed(ERR_BAD_ARGUMENT, "a frame outside the stream");
        return ERR_BAD_ARGUMENT;
    }
    const int64_t before = position_;
    std::string why;
    const ErrorCode result = Land(frame, total, &why);
    if (result == ERR_SUCCESS) {
        return ERR_SUCCESS;
    }
    // The handle's position stays where it was (or, where even that cannot be found again, goes
    // to the start), so that Tell and the frames agree after a seek that failed.
    std::string ignored;
    if (ogg_.fillHoles && Land(before, total, &ignored) != ERR_SUCCESS) {
        Land(0, total, &ignored);
    }
    Failed(result, std::move(why));
    return result;
}

ErrorCode OggEngine::Land(int64_t frame, int64_t total, std::string* why) {
    OggVorbis_File* vf = file_.get();
    queue_.Clear();
    holes_.Reset();
    notes_.Clear();
    pendingError_ = ERR_SUCCESS;
    shortfallFilled_ = false;
    lastFailureAt_ = -1;
    const VorbisFile::Landing landing = file_.SeekExactly(frame, sample_, queue_);
    if (landing.code != 0) {
        *why = "the seek failed (libvorbisfile code " + std::to_string(landing.code) + ")";
        return FromVorbisfile(landing.code);
    }
    const int64_t raw = ov_raw_tell(vf);
    if (watch_) {
        watch_->Take(raw);  // what the seek read on its way is no damage the decoding meets
    }
    if (landing.at != frame) {
        // Granule positions that contradict each other, or (holes filled) a landing past lost
        // pages, whose frames are silence.
        if (!ogg_.fillHoles || landing.at < frame || landing.at > total) {
            queue_.Clear();
            *why = "the seek to frame " + std::to_string(frame) + " landed at " +
                   std::to_string(landing.at) + ": the granule positions contradict each other";
            return ERR_BAD_CHECKSUM;
        }
        PcmQueue::Format format = Current();
        queue_.Front(&format);
        queue_.PushSilenceFront(landing.at - frame, format);
        notes_.Note(report_, ERR_BAD_CHECKSUM,
                    "no intact Ogg page holds frames " + std::to_string(frame) + " to " +
                        std::to_string(landing.at - 1) + ": filled with silence");
    }
    const PcmQueue::Format now = Current();
    rate_ = now.rate;
    channels_ = now.channels;
    position_ = frame;
    if (ogg_.fillHoles) {
        holes_.AfterSeek(ov_pcm_tell(vf), raw, file_.LinkBegin());
    }
    return ERR_SUCCESS;
}

int64_t OggEngine::Tell() const {
    if (seekable_ && !ogg_.fillHoles) {
        // By granule positions, holes skipped included.
        return ov_pcm_tell(file_.get()) - queue_.Frames();
    }
    return position_;
}

int OggEngine::DecodeRaw(uint8_t* block, int bytes) {
    report_.Clear();
    int section = 0;
    const long got = ov_read(file_.get(), reinterpret_cast<char*>(block), bytes, 0, 2, 1, &section);
    if (got > 0) {
        const vorbis_info* info = file_.Info(section);
        if (info != nullptr) {
            rate_ = static_cast<int>(info->rate);
            channels_ = info->channels;
        }
        position_ += got / (2 * std::max(1, channels_));
    } else if (got == 0) {
        ReportEnd();
    }
    return static_cast<int>(got);
}

std::unique_ptr<Engine> OpenOggEngine(std::unique_ptr<ByteSource> source,
                                      const EngineOptions& options, Report* failure) {
    OggOptions ogg;
    ogg.fillHoles = true;
    ogg.wavOrder = true;
    ogg.factsAhead = true;
    return OggEngine::Open(std::move(source), options, ogg, failure);
}

}  // namespace audiodec
