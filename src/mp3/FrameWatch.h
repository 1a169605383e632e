#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "mp3/RecentBytes.h"

struct mpg123_handle_struct;

namespace audiodec {

// Judges every frame a libmpg123 handle decodes, from what the decoding itself shows, so that
// damage it passes over silently is known and counted:
//  - a frame that does not start where the one before it ended: libmpg123 lost its sync and
//    found this one by searching (the bytes between were no frame, or a frame whose header was
//    damaged, which it then drops); the frames in those bytes are lost, or decoded from whatever
//    false header it met there. What stands between two streams joined together (ID3 and APE
//    tags, an Info frame) is no damage.
//  - a layer III frame whose bit reservoir reaches back into such lost bytes.
//  - a layer III frame whose CRC (where it has one) does not match its header and side
//    information.
// Damage in a frame's audio data alone shows nowhere: the layer III CRC covers only the side
// information, and such a frame decodes to other sound without a sign.
class FrameWatch {
  public:
    // One place of damage, from the first damaged frame to the next intact one.
    struct Damage {
        int64_t frame = 0;    // the first damaged frame, counted from 1 at the first audio frame
        int64_t byte = 0;     // where the damage starts in the input
        int64_t sample = 0;   // the decoding's sample where its frames start
        int64_t decoded = 0;  // samples delivered from damaged data
        // Samples of the frames lost in the bytes libmpg123 passed over, beyond those it decoded
        // there: the bytes over the stream's mean frame size, exact for a constant bit rate.
        int64_t lost = 0;
        long rate = 0;         // the stream's rate there
        bool crcOnly = false;  // frames that failed their CRC and nothing else
    };

    explicit FrameWatch(RecentBytes* bytes) : bytes_(bytes) {}

    // Where the decoding (re)opens, everything before forgotten: its first frame is `firstFrame`
    // (0 is the first audio frame) and its first sample `firstSample`; the input's offsets are
    // the handle's plus `byteShift`, and what comes before the handle's `checkedFrom` (a
    // restart's primer) is not the stream's.
    void Restart(int64_t firstFrame, int64_t firstSample, int64_t byteShift, int64_t checkedFrom);
    // After each read of the decoding, which must decode one frame at most: the `samples` it
    // delivered; the frame the handle stands on is judged when it is a new one.
    void Observe(mpg123_handle_struct* handle, size_t samples);
    // The frame judged last was found after damage (not after what stands between streams).
    bool LatestAfterDamage() const { return latestAfterDamage_; }
    // Where the frame judged last ends in the input, and its header; false when not known.
    bool Latest(int64_t* end, uint32_t* header) const;
    // The decoding drops the samples of the frame judged last: they are lost, not delivered.
    void DropLatest();
    // The end of the stream: the damage still open is complete.
    void Finish();
    // The oldest complete damage not taken yet, or null; Pop takes it.
    const Damage* Oldest() const { return queued_ > 0 ? &queue_[head_] : nullptr; }
    void Pop();

  private:
    struct Frame {
        int64_t pos = 0;
        int64_t size = 0;
        int64_t index = 0;
        int64_t sample = 0;
        int samples = 0;
        long rate = 0;
        int layer = 0;
    };

    void Judge(const Frame& frame);
    // False when the layer III frame's reservoir or CRC shows damage.
    bool Layer3Intact(const Frame& frame, bool* crcFailed);
    // Whether [from, to) holds only what stands between streams joined together.
    bool BetweenStreams(int64_t from, int64_t to) const;
    bool InfoFrameAt(int64_t at, size_t frameBytes) const;
    void Open(const Frame& frame, int64_t handleByte);
    void Close();
    void Push(const Damage& damage);

    RecentBytes* bytes_;
    int64_t frameBase_ = 0;
    int64_t sample_ = 0;  // the decoding's sample after what it delivered so far
    int64_t byteShift_ = 0;
    int64_t checkedFrom_ = 0;
    int64_t lastPos_ = -1;
    int64_t lastIndex_ = -1;
    int64_t expect_ = -1;  // where the next frame should start; -1 when not known
    bool latestAfterDamage_ = false;
    int64_t latestCounted_ = 0;  // the samples of the frame judged last counted as damaged
    // Main data bytes since lost bytes, while a frame may still reach back past them.
    bool reservoirWatched_ = false;
    size_t reservoir_ = 0;
    // The intact frames so far, for the frames lost in a run of bytes.
    int64_t intactBytes_ = 0;
    int64_t intactFrames_ = 0;
    int streamSamples_ = 0;
    long streamRate_ = 0;
    // The damage being met, and the frame after its latest gap (where the stream may resume).
    bool open_ = false;
    Damage current_;
    int64_t resumeAt_ = -1;
    int64_t decodedBeforeResume_ = 0;
    // Complete damage not taken yet; more than fit join the newest.
    std::array<Damage, 8> queue_{};
    size_t head_ = 0;
    size_t queued_ = 0;
};

}  // namespace audiodec
