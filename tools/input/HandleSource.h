#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/PcmSource.h"

namespace audiodec::cli {

using AudiodecHandle = std::unique_ptr<Audiodec, HandleDeleter<Audiodec, AudiodecClose>>;

// Any input through the one decoder (AudiodecOpen, AudiodecOpenIo for a pipe): its frames, exact
// seeks, and every loss the handle counts (AudiodecGetDamagedFrames) named where the output has
// it. Beside it, for an APE file, the APE family's own facts (ApeFacts); for an Ogg or MP3 file
// read from its start, the check of its pages or frames (StreamChecks) once the end is reached.
class HandleSource final : public PcmSource {
  public:
    // Null with *reason set when the library refuses the input; an allocation that fails throws.
    static std::unique_ptr<HandleSource> Open(const Input& input, int threads, std::string* reason);

    PcmFormat Format() const override { return delivered_; }
    PcmFormat Upcoming() const override { return upcoming_; }
    int64_t TotalFrames() override { return total_; }
    bool Seek(int64_t frame) override;
    int Read(uint8_t* destination, int frames) override;
    const Audiodec* Handle() const override { return handle_.get(); }
    const ApeFacts* Ape() const override { return ape_.get(); }

  private:
    HandleSource(Input input, AudiodecHandle handle, std::unique_ptr<ApeFacts> ape);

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

}  // namespace audiodec::cli
