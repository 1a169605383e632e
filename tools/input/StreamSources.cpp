#include "input/StreamSources.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "input/StreamChecks.h"

namespace audiodec::cli {

using OggHandle = std::unique_ptr<OggDecoder, HandleDeleter<OggDecoder, OggDecoderDelete>>;

const int* VorbisToWavOrder(int channels, uint32_t* mask) {
    // Vorbis: L C R (3), L R BL BR (4), L C R BL BR (5), + LFE (6), L C R SL SR BC LFE (7),
    // L C R SL SR BL BR LFE (8). WAV: FL FR FC LFE BL BR BC SL SR by rising mask bit.
    static constexpr int kOrders[6][8] = {
        {0, 2, 1},          {0, 1, 2, 3},          {0, 2, 1, 3, 4},
        {0, 2, 1, 5, 3, 4}, {0, 2, 1, 6, 5, 3, 4}, {0, 2, 1, 7, 5, 6, 3, 4},
    };
    static constexpr uint32_t kMasks[6] = {0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    if (channels < 3 || channels > 8) {
        *mask = 0;
        return nullptr;
    }
    *mask = kMasks[channels - 3];
    return kOrders[channels - 3];
}

namespace {

// What the Ogg Vorbis and MP3 sources share: the input, and the check of the file's own framing
// once a decode from its start reached the end.
class StreamSource : public PcmSource {
  protected:
    explicit StreamSource(Input input) : input_(std::move(input)) {}

    // The pages or frames of the file checked, their damage noted where the output has it (the
    // decoder may step over a bad page without a word).
    void CheckFramingOnce(bool ogg) {
        if (framingChecked_ || input_.path.empty() || !fromStart_) {
            return;
        }
        framingChecked_ = true;
        const FramingReport report = ogg ? CheckOggPages(input_.path) : CheckMp3Frames(input_.path);
        const int rate = std::max(1, Format().sampleRate);
        for (const FramingDamage& damage : report.damages) {
            const auto frame = static_cast<int64_t>(std::max(0.0, damage.seconds) * rate);
            damages_.push_back({std::min(frame, position_), -1,
                                damage.what + " (byte " + std::to_string(damage.offset) + ")"});
        }
        const char* unit = ogg ? (report.units == 1 ? " page" : " pages")
                               : (report.units == 1 ? " frame" : " frames");
        framing_ = std::to_string(report.units) + unit +
                   (ogg ? "" : " (" + std::to_string(report.checked) + " with a CRC)") + " checked";
    }

    // At the end of the output: the check of the framing, and a cut end the library reported
    // (cutShort) named once unless that check named a truncation already.
    void NameEnd(bool ogg, bool cutShort, const char* what) {
        const size_t known = damages_.size();
        CheckFramingOnce(ogg);
        const bool named = std::any_of(
            damages_.begin() + static_cast<long>(known), damages_.end(),
            [](const Damage& damage) { return damage.what.rfind("truncated", 0) == 0; });
        if (cutShort && !named && !endNamed_) {
            damages_.push_back({position_, -1, what});
        }
        endNamed_ = endNamed_ || cutShort;
    }

    bool Failed(const char* what, int code) {
        reason_ = std::string(what) + " (" + AudiodecErrorText(code) + ")";
        return false;
    }

    // A seek's outcome: the position moves only when it succeeded.
    bool Sought(int64_t frame, int result) {
        if (result != 0) {
            return Failed(("cannot seek to sample " + std::to_string(frame)).c_str(), result);
        }
        position_ = frame;
        fromStart_ = fromStart_ && frame == 0;
        return true;
    }

    // Reads refused as damaged in a row before a stream counts as undecodable.
    static constexpr int kMostRefusedReads = 64;

    Input input_;
    bool fromStart_ = true;  // no seek moved the decode away from the start
    bool framingChecked_ = false;
    bool endNamed_ = false;
};

class OggSource final : public StreamSource {
  public:
    explicit OggSource(Input input) : StreamSource(std::move(input)) {}

    bool Open(std::string* reason) {
        decoder_.reset(OggDecoderNew());
        if (!decoder_) {
            throw std::bad_alloc();
        }
        AudiodecIo io = PipeInput::Io();
        const bool opened = input_.stream
                                ? OggDecoderSetupIo(decoder_.get(), &io, input_.stream.get())
                                : OggDecoderSetup(decoder_.get(), input_.path.c_str());
        if (!opened) {
            *reason = std::string("the Ogg Vorbis stream cannot be opened (") +
                      AudiodecErrorText(OggDecoderGetError(decoder_.get())) + ")";
            return false;
        }
        format_ = Current();
        return true;
    }

    PcmFormat Format() const override { return format_; }

    int64_t TotalFrames() override { return OggDecoderGetTotalFrames(decoder_.get()); }

    bool Seek(int64_t frame) override {
        return Sought(frame, OggDecoderSeekFrame(decoder_.get(), frame));
    }

    int Read(uint8_t* destination, int frames) override {
        const int before = OggDecoderGetError(decoder_.get());
        int got = OggDecoderRead(decoder_.get(), destination, frames);
        // A packet the decoder refuses is damage it goes on after (the frames before it came
        // out already).
        for (int refused = 0; got == AUDIODEC_E_DAMAGED && refused < kMostRefusedReads; ++refused) {
            damages_.push_back({position_, -1, "the decoder cannot decode a packet"});
            got = OggDecoderRead(decoder_.get(), destination, frames);
        }
        if (got < 0) {
            Failed("the Vorbis stream cannot be decoded", got);
            return -1;
        }
        const bool damaged = before != AUDIODEC_E_DAMAGED &&
                             OggDecoderGetError(decoder_.get()) == AUDIODEC_E_DAMAGED;
        // A hole stays noted on the handle: the first one is named; the page check names them
        // all with their place.
        if (got > 0 && damaged && !holeSeen_) {
            holeSeen_ = true;
            damages_.push_back({position_, -1, "the decoder stepped over a hole in the stream"});
        }
        format_ = Current();
        uint32_t mask = 0;
        if (const int* order = VorbisToWavOrder(format_.channels, &mask)) {
            Reorder(destination, got, order, format_.channels);
        }
        position_ += got;
        if (got == 0) {
            // At the end the handle's damage is a file cut short, which the page check names
            // where it runs.
            NameEnd(true, damaged && !holeSeen_, "truncated: the file ends before its stream does");
        }
        return got;
    }

  private:
    PcmFormat Current() const {
        PcmFormat format{OggDecoderGetSampleRate(decoder_.get()),
                         OggDecoderGetChannels(decoder_.get()), 16, 0};
        VorbisToWavOrder(format.channels, &format.channelMask);
        return format;
    }

    static void Reorder(uint8_t* pcm, int frames, const int* order, int channels) {
        int16_t frame[8];
        const size_t align = static_cast<size_t>(channels) * 2;
        for (size_t at = 0; at < static_cast<size_t>(frames) * align; at += align) {
            std::memcpy(frame, pcm + at, align);
            for (int c = 0; c < channels; ++c) {
                std::memcpy(pcm + at + static_cast<size_t>(c) * 2, &frame[order[c]], 2);
            }
        }
    }

    OggHandle decoder_;
    PcmFormat format_;
    bool holeSeen_ = false;
};

}  // namespace

std::unique_ptr<PcmSource> OpenOggSource(const Input& input, std::string* reason) {
    auto source = std::make_unique<OggSource>(input);
    if (!source->Open(reason)) {
        return nullptr;
    }
    return source;
}

}  // namespace audiodec::cli
