/*
 * Turns Ogg Vorbis and MP3 files into PCM frames that a caller can read in amounts of its own
 * choosing, count and seek through. Each family decodes one piece at a time into a shared holding
 * buffer; Read copies out of it, asks for the next piece when it is empty, and counts the
 * delivered frames in position_. Seeking and counting both work by decoding. The constructors
 * leave the decoder empty, so the open functions hand out a source only after its first Reopen has
 * succeeded. Damage met while decoding, or found by a framing check at the end, is collected in
 * damages_.
 */
#include "StreamSources.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "StreamChecks.h"

namespace audiodec::cli {

// The result is indexed by WAV slot and gives the Vorbis channel to take: with 6 channels, slot 3
// (LFE) reads entry 5, the last Vorbis channel. A null result means the samples stay in the order
// they have.
const int* VorbisToWavOrder(int channels, uint32_t* mask) {
    // Vorbis: L C R (3), L R BL BR (4), L C R BL BR (5), + LFE (6), L C R SL SR BC LFE (7),
    // L C R SL SR BL BR LFE (8). WAV: FL FR FC LFE BL BR BC SL SR by rising mask bit.
    static constexpr int kOrders[6][8] = {
        {0, 2, 1},          {0, 1, 2, 3},          {0, 2, 1, 3, 4},
        {0, 2, 1, 5, 3, 4}, {0, 2, 1, 6, 5, 3, 4}, {0, 2, 1, 7, 5, 6, 3, 4},
    };
    // Each mask has as many bits set as the layout has channels, in the slot order of the matching
    // row above: 0x33 is FL FR BL BR for 4 channels.
    static constexpr uint32_t kMasks[6] = {0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    // Mono and stereo need no reordering, and more than 8 channels have no layout here. The mask
    // is still written, so the caller never reads an unset value.
    if (channels < 3 || channels > 8) {
        *mask = 0;
        return nullptr;
    }
    *mask = kMasks[channels - 3];
    return kOrders[channels - 3];
}

namespace {

// A family that hands out PCM in pieces of its own size: pieces are held until delivered, and
// one Read never spans two formats.
class PieceSource : public PcmSource {
  public:
    // While a piece is held, its own format counts, because the decoder may already report
    // something newer than the frames still to be delivered.
    PcmFormat Format() const override { return pendingBytes_ > 0 ? pendingFormat_ : Current(); }

    // Returns the frames copied, 0 at the end and -1 only when nothing was copied before the
    // failure. Fewer frames than asked for can also mean that the format changes next.
    int Read(uint8_t* destination, int frames) override {
        int done = 0;
        while (done < frames) {
            if (pendingBytes_ == 0) {
                if (atEnd_) {
                    break;
                }
                const int got = NextPiece();
                if (got < 0) {
                    // Frames already copied are not lost to a failure: they are returned now, and
                    // the next Read asks NextPiece again.
                    return done > 0 ? done : -1;
                }
                if (got == 0) {
                    // Remembered so that later Reads do not call the decoder past its end;
                    // DropPending clears it.
                    atEnd_ = true;
                    break;
                }
            }
            // The new piece stays held and untouched, so the next Read starts with it and the
            // caller can ask Format() in between.
            if (done > 0 && !(pendingFormat_ == deliveredFormat_)) {
                break;
            }
            deliveredFormat_ = pendingFormat_;
            const int align = pendingFormat_.BlockAlign();
            // Whole frames only: with 4-byte frames, 4096 pending bytes and 1500 frames wanted,
            // take is 1024, and the loop fetches another piece for the other 476.
            const int take = std::min(frames - done, static_cast<int>(pendingBytes_ / align));
            std::memcpy(destination + static_cast<size_t>(done) * align,
                        piece_.data() + pendingOffset_, static_cast<size_t>(take) * align);
            pendingOffset_ += static_cast<size_t>(take) * align;
            pendingBytes_ -= static_cast<size_t>(take) * align;
            done += take;
            position_ += take;
        }
        return done;
    }

  protected:
    // The format the library reports now.
    virtual PcmFormat Current() const = 0;
    // Decodes the next piece into piece_ (pendingBytes_, pendingFormat_): bytes, 0 at the end,
    // -1 on failure.
    virtual int NextPiece() = 0;

    // Copies the data, so the piece stays valid when the decoder reuses its buffer.
    void Hold(const uint8_t* data, size_t bytes, const PcmFormat& format) {
        piece_.assign(data, data + bytes);
        pendingOffset_ = 0;
        // A trailing part of a frame is left out: 4098 bytes of 4-byte frames give 4096. Otherwise
        // Read would be left with bytes that never make a frame, and would loop without moving on.
        pendingBytes_ = bytes - bytes % std::max(1, format.BlockAlign());
        pendingFormat_ = format;
    }
    // Part of every Reopen: without it, frames from the old position would come out first, or a
    // source that had reached its end would stay there.
    void DropPending() {
        pendingBytes_ = 0;
        atEnd_ = false;
    }

    // At the end of a file decoded from its start: its pages or frames checked, their damage
    // noted where the output has it (the decoder may step over a bad page without a word).
    void CheckFramingOnce(bool ogg) {
        // The flag outlives Reopen, so playing to the end again after a seek does not add the same
        // damage twice.
        if (framingChecked_ || input_.fromPipe) {
            return;
        }
        framingChecked_ = true;
        const FramingReport report = ogg ? CheckOggPages(input_.path) : CheckMp3Frames(input_.path);
        const int rate = std::max(1, Format().sampleRate);
        for (const FramingDamage& damage : report.damages) {
            // Time becomes a frame number, 2.5 s at 44100 Hz giving 110250. It is then capped at
            // position_, so no damage is placed beyond the audio delivered so far.
            const auto frame = static_cast<int64_t>(std::max(0.0, damage.seconds) * rate);
            damages_.push_back({std::min(frame, position_), -1,
                                damage.what + " (byte " + std::to_string(damage.offset) + ")"});
        }
        framing_ = ogg ? std::to_string(report.units) + (report.units == 1 ? " page" : " pages") +
                             " checked"
                       : std::to_string(report.units) + (report.units == 1 ? " frame" : " frames") +
                             " (" + std::to_string(report.checked) + " with a CRC) checked";
    }

    explicit PieceSource(Input input) : input_(std::move(input)) {}
    Input input_;
    bool framingChecked_ = false;

    std::vector<uint8_t> piece_;
    size_t pendingOffset_ = 0;
    size_t pendingBytes_ = 0;
    PcmFormat pendingFormat_;
    PcmFormat deliveredFormat_;
    bool atEnd_ = false;
};

// Forward by decoding what lies between; backward by opening the file again.
template <typename Self>
bool SeekByDecoding(Self* self, int64_t frame) {
    if (frame < self->Position() && !self->Reopen()) {
        return false;
    }
    std::vector<uint8_t> scratch(size_t{4096} * 64);
    while (self->Position() < frame) {
        // Worked out anew in each round, as the frame size can change along the stream. The
        // 262144-byte scratch holds 65536 frames of 16-bit stereo.
        const int align = std::max(1, self->Format().BlockAlign());
        // Never asks for more than is left, so the loop ends exactly on the wanted frame.
        const auto want = static_cast<int>(std::min<int64_t>(
            frame - self->Position(), static_cast<int64_t>(scratch.size()) / align));
        const int got = self->Read(scratch.data(), want);
        // A target past the end fails here, and the source is then left where decoding stopped,
        // not where it was before.
        if (got <= 0) {
            return false;
        }
    }
    return true;
}

const char* VorbisErrorText(int code) {
    switch (code) {
        case -3:
            return "a hole in the data (OV_HOLE)";
        case -137:
            return "a damaged link between streams (OV_EBADLINK)";
        case -134:
            return "a damaged header (OV_EBADHEADER)";
        default:
            return "the stream cannot be decoded here";
    }
}

class OggSource final : public PieceSource {
  public:
    explicit OggSource(Input input) : PieceSource(std::move(input)) {}

    // Serves both as the first opening and as the rewind: a new decoder replaces the old one, and
    // the position, held piece and error count start over with it.
    bool Reopen() {
        decoder_.reset(OggDecoderNew());
        position_ = 0;
        DropPending();
        errorsInARow_ = 0;
        return decoder_ && OggDecoderSetup(decoder_.get(), input_.path.c_str());
    }

    int64_t TotalFrames() override {
        if (input_.fromPipe) {
            return -1;
        }
        if (total_ < 0) {
            // Counted once on a handle of its own, until the library tells it.
            OggSource counter(input_);
            if (!counter.Reopen()) {
                return -1;
            }
            std::vector<uint8_t> scratch(size_t{1} << 16);
            int64_t frames = 0;
            // 65536 / 64 gives 1024 frames a round, which leaves room for 64 bytes in each frame.
            // A failure ends the count just as the end does.
            for (int got;
                 (got = counter.Read(scratch.data(), static_cast<int>(scratch.size() / 64))) > 0;) {
                frames += got;
            }
            total_ = frames;
        }
        return total_;
    }

    bool Seek(int64_t frame) override {
        if (!SeekByDecoding(this, frame)) {
            reason_ = "cannot seek to sample " + std::to_string(frame);
            return false;
        }
        return true;
    }

  protected:
    PcmFormat Current() const override {
        PcmFormat format{OggDecoderGetSampleRate(decoder_.get()),
                         OggDecoderGetChannels(decoder_.get()), 16, 0};
        // Only the mask is wanted here; the order is used in NextPiece.
        VorbisToWavOrder(format.channels, &format.channelMask);
        return format;
    }

    int NextPiece() override {
        for (;;) {
            const int got = OggDecoderDecodeBlock(decoder_.get());
            if (got == 0) {
                CheckFramingOnce(true);
                return 0;
            }
            if (got > 0) {
                // Only errors without a good block between them add up, so scattered damage over a
                // long file does not stop it.
                errorsInARow_ = 0;
                const PcmFormat format = Current();
                // Hold comes first, since Reorder works in place on piece_ and relies on the
                // partial frame having been cut off.
                Hold(OggDecoderGetBuffer(decoder_.get()), static_cast<size_t>(got), format);
                uint32_t mask = 0;
                if (const int* order = VorbisToWavOrder(format.channels, &mask)) {
                    Reorder(order, format.channels);
                }
                return got;
            }
            // libvorbisfile resynchronises on the next call.
            damages_.push_back({position_, -1, VorbisErrorText(got)});
            // 64 errors in a row are passed over and the 65th gives up, which keeps this loop from
            // running forever on a stream that no longer yields anything.
            if (++errorsInARow_ > kMaxErrorsInARow) {
                reason_ = "the Vorbis stream cannot be decoded past a damaged part";
                return -1;
            }
        }
    }

  private:
    static constexpr int kMaxErrorsInARow = 64;

    void Reorder(const int* order, int channels) {
        // The frame is copied out first, because writing slots in place would overwrite channels
        // still to be read. Eight entries are enough, as an order exists for at most 8 channels.
        int16_t frame[8];
        for (size_t at = 0; at + channels * 2 <= pendingBytes_; at += channels * 2) {
            std::memcpy(frame, piece_.data() + at, channels * 2);
            for (int c = 0; c < channels; ++c) {
                std::memcpy(piece_.data() + at + c * 2, &frame[order[c]], 2);
            }
        }
    }

    OggHandle decoder_;
    int errorsInARow_ = 0;
    int64_t total_ = -1;
};

// The MP3 family delivers 44.1 kHz 16-bit stereo.
class Mp3Source final : public PieceSource {
  public:
    explicit Mp3Source(Input input) : PieceSource(std::move(input)) {}

    bool Reopen() {
        decoder_.reset(MP3DecoderNew());
        position_ = 0;
        DropPending();
        return decoder_ && MP3DecoderSetup(decoder_.get(), input_.path.c_str());
    }

    int64_t TotalFrames() override {
        if (input_.fromPipe) {
            return -1;
        }
        if (total_ < 0) {
            Mp3Source counter(input_);
            if (!counter.Reopen()) {
                return -1;
            }
            std::vector<uint8_t> scratch(size_t{1} << 16);
            int64_t frames = 0;
            for (int got;
                 (got = counter.Read(scratch.data(), static_cast<int>(scratch.size() / 4))) > 0;) {
                frames += got;
            }
            total_ = frames;
        }
        return total_;
    }

    bool Seek(int64_t frame) override {
        if (!SeekByDecoding(this, frame)) {
            reason_ = "cannot seek to sample " + std::to_string(frame);
            return false;
        }
        return true;
    }

  protected:
    PcmFormat Current() const override { return {44100, 2, 16, 0}; }

    int NextPiece() override {
        const int got = MP3DecoderDecodeBlock(decoder_.get());
        if (got <= 0) {
            CheckFramingOnce(false);
            return 0;
        }
        Hold(MP3DecoderGetBuffer(decoder_.get()), static_cast<size_t>(got), Current());
        return got;
    }

  private:
    Mp3Handle decoder_;
    int64_t total_ = -1;
};

}  // namespace

// Null on failure, with the reason filled in; otherwise the source stands at frame 0, ready for
// Read.
std::unique_ptr<PcmSource> OpenOggSource(const Input& input, std::string* reason) {
    auto source = std::make_unique<OggSource>(input);
    if (!source->Reopen()) {
        *reason = "the Ogg Vorbis stream cannot be opened";
        return nullptr;
    }
    return source;
}

std::unique_ptr<PcmSource> OpenMp3Source(const Input& input, std::string* reason) {
    auto source = std::make_unique<Mp3Source>(input);
    if (!source->Reopen()) {
        *reason = "the MP3 stream cannot be opened";
        return nullptr;
    }
    return source;
}

}  // namespace audiodec::cli
