#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audiodec.h"
#include "input/ApeFacts.h"
#include "input/Input.h"

namespace audiodec::cli {

struct PcmFormat {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 16;
    // WAV speaker positions of the channels in the order delivered; 0: the plain order of a
    // canonical WAV file (mono, or left and right).
    uint32_t channelMask = 0;

    int BlockAlign() const { return channels * (bitsPerSample / 8); }
    bool operator==(const PcmFormat&) const = default;
};

// Damage met while decoding, where the output has it.
struct Damage {
    int64_t frame = 0;  // the first sample frame of the output it touches
    int apeFrame = -1;  // the APE frame (0 is the first) that became fill; -1 for streams
    std::string what;   // for streams: what the library or the page check said
};

// A decoder behind one bulk reading loop. Everything the tool decodes goes through it; this is
// the one place that knows how the library is called.
class PcmSource {
  public:
    virtual ~PcmSource() = default;
    // The format of the frames the latest Read delivered (before any Read: of the first ones).
    // A chained Ogg file may change it from one Read to the next; one Read never spans two.
    virtual PcmFormat Format() const = 0;
    // The format of the frames the next Read delivers: the room a Read needs.
    virtual PcmFormat Upcoming() const { return Format(); }
    // Exactly the frames Read delivers from the start in all; -1 when not known.
    virtual int64_t TotalFrames() = 0;
    // Positions the next Read at frame, sample-exact. False with Reason() set.
    virtual bool Seek(int64_t frame) = 0;
    // Up to frames whole frames into destination (room for frames * Upcoming().BlockAlign()
    // bytes): the number delivered, in the format Format() gives after the call; 0 at the end;
    // -1 when decoding cannot go on (Reason() says why).
    virtual int Read(uint8_t* destination, int frames) = 0;
    // The one decoder's handle (its tags and pictures), and for an APE file what only the APE
    // family tells; null where there is none.
    virtual const Audiodec* Handle() const { return nullptr; }
    virtual const ApeFacts* Ape() const { return nullptr; }
    // The frame the next Read delivers.
    int64_t Position() const { return position_; }
    // Damage seen so far, in order.
    const std::vector<Damage>& Damages() const { return damages_; }
    // What the check of the stream's own framing covered, once the end was reached ("12 pages
    // checked"); empty when there was none.
    const std::string& FramingSummary() const { return framing_; }
    const std::string& Reason() const { return reason_; }

  protected:
    int64_t position_ = 0;
    std::vector<Damage> damages_;
    std::string reason_;
    std::string framing_;
};

// Opens a recognised input for decoding, APE on `threads` threads of the library's own (0 or 1:
// none); null with the error line printed and *exitCode set when the library refuses it.
std::unique_ptr<PcmSource> OpenSource(const Input& input, int threads, int* exitCode);

}  // namespace audiodec::cli
