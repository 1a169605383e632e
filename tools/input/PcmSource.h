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
    int64_t end = -1;   // one past the last frame it may touch, where the place is a span
};

using AudiodecHandle = std::unique_ptr<Audiodec, HandleDeleter<Audiodec, AudiodecClose>>;

// Any input through the one decoder (AudiodecOpen, AudiodecOpenIo for a pipe) behind one bulk
// reading loop: its frames, exact seeks, and every loss the handle counts
// (AudiodecGetDamagedFrames) named where the output has it. Beside it, for an APE file, the APE
// family's own facts (ApeFacts); for an Ogg or MP3 file read from its start, the check of its
// pages or frames (StreamChecks) once the end is reached. Everything the tool decodes goes
// through it; this is the one place that knows how the library decodes.
class PcmSource {
  public:
    // Null with *reason set when the library refuses the input; an allocation that fails
    // throws. APE on `threads` threads of the library's own (0 or 1: none).
    static std::unique_ptr<PcmSource> Open(const Input& input, int threads, std::string* reason);

    // The format of the frames the latest Read delivered (before any Read: of the first ones).
    // A chained Ogg file may change it from one Read to the next; one Read never spans two.
    PcmFormat Format() const { return delivered_; }
    // The format of the frames the next Read delivers: the room a Read needs.
    PcmFormat Upcoming() const { return upcoming_; }
    // Exactly the frames Read delivers from the start in all; -1 when not known.
    int64_t TotalFrames() const { return total_; }
    // Positions the next Read at frame, sample-exact. False with Reason() set.
    bool Seek(int64_t frame);
    // Up to frames whole frames into destination (room for frames * Upcoming().BlockAlign()
    // bytes): the number delivered, in the format Format() gives after the call; 0 at the end;
    // -1 when decoding cannot go on (Reason() says why).
    int Read(uint8_t* destination, int frames);
    // The one decoder's handle (its tags and pictures), and for an APE file what only the APE
    // family tells (null for other formats).
    const Audiodec* Handle() const { return handle_.get(); }
    const ApeFacts* Ape() const { return ape_.get(); }
    // The frame the next Read delivers.
    int64_t Position() const { return position_; }
    // Damage seen so far, in order.
    const std::vector<Damage>& Damages() const { return damages_; }
    // What the check of the stream's own framing covered, once the end was reached ("12 pages
    // checked"); empty when there was none.
    const std::string& FramingSummary() const { return framing_; }
    const std::string& Reason() const { return reason_; }

  private:
    PcmSource(Input input, AudiodecHandle handle, std::unique_ptr<ApeFacts> ape);

    // The facts of the frames the next Read delivers.
    void LookAhead();
    // A Read that met damage: the APE frame it delivered as fill, or what the handle said.
    void NoteDamage(int64_t got);
    // The pages or frames of the file checked, their damage noted where the output has it (the
    // decoder may step over a bad page without a word); whether it named a truncation.
    bool CheckFramingOnce();
    // At the end of the output: APE frames the handle counted only now (countedNow); for a
    // stream the check of the framing, and a cut end the handle reported (cutShort) named once
    // unless that check named a truncation already.
    void NameEnd(bool countedNow, bool cutShort);

    Input input_;
    AudiodecHandle handle_;
    int64_t position_ = 0;
    std::vector<Damage> damages_;
    std::string reason_;
    std::string framing_;
    std::unique_ptr<ApeFacts> ape_;
    PcmFormat delivered_;
    PcmFormat upcoming_;
    int64_t total_ = -1;
    bool fromStart_ = true;  // no seek moved the decode away from the start
    bool framingChecked_ = false;
    bool endNamed_ = false;
    // Of damages_, those the handle named in a stream's midst: the page or frame check names them
    // again with their place, and replaces them where it runs.
    std::vector<size_t> handleNamed_;
};

// Opens a recognised input for decoding, APE on `threads` threads of the library's own; null
// with the error line printed and *exitCode set when the library refuses it.
std::unique_ptr<PcmSource> OpenSource(const Input& input, int threads, int* exitCode);

}  // namespace audiodec::cli
