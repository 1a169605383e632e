/*
 * Follows an mpg123 decode frame by frame and turns breaks in the stream into Damage records.
 * After each decode step Observe reads the position of the latest frame and hands it to Judge,
 * which compares it with where the previous frame ended and checks its CRC and its bit reservoir.
 * The first bad frame opens a record, later ones extend it, and the first frame that is good again
 * closes it into a fixed ring queue. Finish closes a record still open at the end. Restart must
 * precede observation after a jump, because the expected position is carried from call to call.
 */
#include "mp3/FrameWatch.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mp3/Layer3Header.h"
#include "mp3/MpegProbe.h"

namespace audiodec {

namespace {

// Tags and Info frames one after another between two streams, at most.
constexpr int kBetweenStreamsParts = 8;
constexpr size_t kId3v1Bytes = 128;
constexpr size_t kApeTagHeaderBytes = 32;
constexpr uint32_t kApeTagIsHeader = uint32_t{1} << 29;

uint32_t LittleEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
           (uint32_t{bytes[3]} << 24);
}

}  // namespace

// Starts afresh at a new place: an open record is discarded without being queued, and so are
// queued ones. The totals of intact frames are kept, so the mean frame size survives. Adding
// byteShift to a position of the handle gives the offset that is reported.
void FrameWatch::Restart(int64_t firstFrame, int64_t firstSample, int64_t byteShift,
                         int64_t checkedFrom) {
    frameBase_ = firstFrame;
    sample_ = firstSample;
    byteShift_ = byteShift;
    checkedFrom_ = checkedFrom;
    lastPos_ = lastIndex_ = expect_ = -1;
    latestAfterDamage_ = false;
    latestCounted_ = 0;
    reservoirWatched_ = false;
    reservoir_ = 0;
    open_ = false;
    head_ = queued_ = 0;
}

// To be called once per decode step with the samples it yielded, even when no new frame was read,
// since sample_ is a running total.
void FrameWatch::Observe(mpg123_handle* handle, size_t samples) {
    sample_ += static_cast<int64_t>(samples);
    const auto pos = static_cast<int64_t>(mpg123_framepos(handle));
    const auto index = static_cast<int64_t>(mpg123_tellframe(handle));
    if (pos == lastPos_) {
        // No frame read: the same one, or the flush of the decoder's delay at the end.
        lastIndex_ = index;
        return;
    }
    // A read that parsed more than one frame (those that yield no sample at the stream's ends)
    // leaves the ones before unseen: where the latest should start is then not known.
    if (lastIndex_ >= 0 && index > lastIndex_ + 1) {
        expect_ = -1;
    }
    lastPos_ = pos;
    lastIndex_ = index;
    mpg123_frameinfo2 info{};
    // Without a position and size the end of this frame is unknown, so the next frame cannot be
    // tested for a gap.
    if (pos < 0 || mpg123_info2(handle, &info) != MPG123_OK || info.framesize <= 0) {
        expect_ = -1;
        return;
    }
    Frame frame;
    frame.pos = pos;
    frame.size = info.framesize;
    frame.index = frameBase_ + index;
    frame.samples = mpg123_spf(handle);
    frame.rate = info.rate;
    frame.layer = info.layer;
    // The sample at which this frame's output begins: with a total of 11520 after a step of 1152
    // samples, it is 10368.
    frame.sample = sample_ - std::min<int64_t>(static_cast<int64_t>(samples), frame.samples);
    // Frames before checkedFrom_ are not judged, but they still set the expected position for the
    // next one.
    if (pos >= checkedFrom_) {
        Judge(frame);
    }
    expect_ = pos + frame.size;
    bytes_->Pin(expect_);
}

void FrameWatch::Judge(const Frame& frame) {
    // An expected position of -1 means unknown, which is never a gap.
    bool gap = expect_ >= 0 && frame.pos != expect_;
    if (gap && BetweenStreams(expect_, frame.pos)) {
        gap = false;
        reservoirWatched_ = false;  // a new stream borrows nothing from the one before
        Close();
    }
    latestAfterDamage_ = gap;
    latestCounted_ = 0;
    if (gap) {
        // A gap starts where the missing frame should have been, not where decoding resumed.
        if (!open_) {
            Open(frame, expect_);
        }
        current_.crcOnly = false;
        // A further gap within the same record overwrites these two, so the loss is measured up to
        // the last point of resumption.
        resumeAt_ = frame.pos;
        decodedBeforeResume_ = current_.decoded;
        // After a gap, frames may refer back to main data that was lost. The reservoir is counted
        // from zero until it covers the furthest possible reference.
        reservoirWatched_ = true;
        reservoir_ = 0;
    }
    bool crcFailed = false;
    // The check runs first even after a gap, because it also adds this frame's bytes to the
    // reservoir.
    const bool intact = Layer3Intact(frame, &crcFailed) && !gap;
    if (!intact) {
        if (!open_) {
            Open(frame, frame.pos);
            current_.crcOnly = crcFailed;
        }
        current_.crcOnly = current_.crcOnly && crcFailed;
        current_.decoded += frame.samples;
        latestCounted_ = frame.samples;
        return;
    }
    // A good frame ends the damage only once the reservoir is no longer watched. Until then the
    // record stays open, and the frame is not counted as intact.
    if (open_ && !reservoirWatched_) {
        Close();
    }
    if (!open_) {
        intactBytes_ += frame.size;
        ++intactFrames_;
        streamSamples_ = frame.samples;
        streamRate_ = frame.rate;
    }
}

bool FrameWatch::Layer3Intact(const Frame& frame, bool* crcFailed) {
    // Room for the 4-byte header, an optional 2-byte CRC and up to 32 bytes of side information.
    uint8_t head[6 + 32];
    Layer3Header layout;
    if (frame.layer != 3 || !bytes_->Get(frame.pos, head, 4) ||
        !Layer3Header::Parse(BigEndian32(head), &layout) ||
        !bytes_->Get(frame.pos, head, layout.mainData) ||
        frame.size < static_cast<int64_t>(layout.mainData)) {
        return true;  // nothing to check it by
    }
    *crcFailed = !layout.CrcMatches(head);
    bool intact = !*crcFailed;
    if (reservoirWatched_) {
        // The reach is compared before this frame's own bytes are added, as it refers to earlier
        // frames. A 417-byte frame whose main data starts at 36 adds 381 bytes; if the largest
        // reach is 511, the second such frame ends the watch.
        intact = intact && layout.Reach(head) <= reservoir_;
        reservoir_ += static_cast<size_t>(frame.size) - layout.mainData;
        reservoirWatched_ = reservoir_ < layout.LargestReach();
    }
    return intact;
}

// True when the bytes between the two positions are made up entirely of tags and Info frames, so
// that the jump is a join of streams and not damage.
bool FrameWatch::BetweenStreams(int64_t from, int64_t to) const {
    int64_t at = from;
    for (int part = 0; part < kBetweenStreamsParts && at < to; ++part) {
        uint8_t head[kApeTagHeaderBytes];
        if (!bytes_->Get(at, head, 10)) {
            return false;
        }
        if (const size_t tag = MpegProbe::Id3v2Length(head, 10); tag > 0) {
            at += static_cast<int64_t>(tag);
        } else if (std::memcmp(head, "TAG", 3) == 0) {
            at += static_cast<int64_t>(kId3v1Bytes);
        } else if (std::memcmp(head, "APETAGEX", 8) == 0 &&
                   bytes_->Get(at, head, kApeTagHeaderBytes) &&
                   (LittleEndian32(head + 20) & kApeTagIsHeader) != 0) {
            // The size field of an APE tag leaves out the 32-byte header: a field of 200 means a
            // step of 232 bytes.
            at += static_cast<int64_t>(kApeTagHeaderBytes + LittleEndian32(head + 12));
        } else if (const size_t frameBytes = MpegProbe::FrameLength(head);
                   frameBytes > 0 && InfoFrameAt(at, frameBytes)) {
            at += static_cast<int64_t>(frameBytes);
        } else {
            return false;
        }
    }
    // The parts must end exactly at the frame; overshooting it, or running out of parts before it,
    // counts as damage.
    return at == to;
}

// A frame that holds a Xing, Info or VBRI tag instead of audio: the first of a stream.
bool FrameWatch::InfoFrameAt(int64_t at, size_t frameBytes) const {
    uint8_t frame[4 + 2 + 32 + 4];
    if (frameBytes < sizeof frame || !bytes_->Get(at, frame, sizeof frame)) {
        return false;
    }
    Layer3Header layout;
    if (!Layer3Header::Parse(BigEndian32(frame), &layout)) {
        return false;
    }
    // Xing and Info follow the side information, whose length varies, while VBRI sits at the fixed
    // offset 36. The 42-byte buffer covers both.
    const uint8_t* tag = frame + layout.mainData;
    return std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0 ||
           std::memcmp(frame + 36, "VBRI", 4) == 0;
}

void FrameWatch::Open(const Frame& frame, int64_t handleByte) {
    open_ = true;
    current_ = Damage{};
    // Frame numbers are reported from 1, while the index counts from 0.
    current_.frame = frame.index + 1;
    current_.byte = handleByte + byteShift_;
    current_.sample = frame.sample;
    // The rate of the last intact frame is preferred to that of the frame found at the damage.
    current_.rate = streamRate_ > 0 ? streamRate_ : frame.rate;
    resumeAt_ = -1;
    decodedBeforeResume_ = 0;
}

// Gives the reported end offset and the header of the latest frame, or false when its end is not
// known.
bool FrameWatch::Latest(int64_t* end, uint32_t* header) const {
    uint8_t head[4];
    if (lastPos_ < 0 || expect_ < 0 || !bytes_->Get(lastPos_, head, sizeof head)) {
        return false;
    }
    *end = expect_ + byteShift_;
    *header = BigEndian32(head);
    return true;
}

// Takes the latest frame's samples back out of the open record. Clearing the count makes a second
// call harmless.
void FrameWatch::DropLatest() {
    if (open_) {
        current_.decoded -= latestCounted_;
    }
    latestCounted_ = 0;
}

void FrameWatch::Close() {
    if (!open_) {
        return;
    }
    open_ = false;
    // Both ends must be positions of the handle, so the shift added in Open is taken off again.
    const int64_t lostBytes = resumeAt_ - (current_.byte - byteShift_);
    if (resumeAt_ >= 0 && lostBytes > 0 && intactFrames_ > 0) {
        const double meanBytes =
            static_cast<double>(intactBytes_) / static_cast<double>(intactFrames_);
        // Estimates the lost samples from the mean intact frame. For 4170 bytes at a mean of 417
        // that is 10 frames, or 11520 samples of 1152 each; if 1152 were decoded before the
        // resumption, 10368 are lost.
        const auto frames = std::llround(static_cast<double>(lostBytes) / meanBytes);
        current_.lost = std::max<int64_t>(0, frames * streamSamples_ - decodedBeforeResume_);
    }
    Push(current_);
}

void FrameWatch::Finish() {
    Close();
}

void FrameWatch::Push(const Damage& damage) {
    // A full queue merges the new damage into the newest entry, which keeps its own position, so
    // the sample totals stay complete.
    if (queued_ == queue_.size()) {
        Damage& newest = queue_[(head_ + queued_ - 1) % queue_.size()];
        newest.decoded += damage.decoded;
        newest.lost += damage.lost;
        newest.crcOnly = newest.crcOnly && damage.crcOnly;
        return;
    }
    queue_[(head_ + queued_) % queue_.size()] = damage;
    ++queued_;
}

void FrameWatch::Pop() {
    if (queued_ > 0) {
        head_ = (head_ + 1) % queue_.size();
        --queued_;
    }
}

}  // namespace audiodec
