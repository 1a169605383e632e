#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "ape/encode/ApeEncoder.h"
#include "ape/encode/ApeFileLayout.h"
#include "ape/encode/ApeOutput.h"
#include "ape/encode/PcmInput.h"

namespace audiodec {

class ApeFrameCoder;

// Encodes an APE file from a PCM input of any length in the memory of one frame: each frame is
// written as soon as it is made, after room kept for the header and seek table, which are written
// last. When the input's length is not known ahead (a stream), the room is a guess: room left
// over becomes padding after the header block (from version 3980), and anything else moves the
// frames to where they belong.
class ApeStreamEncoder {
  public:
    struct Report {
        uint64_t blocks = 0;  // blocks coded
        uint64_t frames = 0;
        uint64_t fileBytes = 0;
        bool moved = false;  // the frames were moved after the header's room was misjudged
    };

    // options.wavHeader and options.wavTrailer are not used: the input supplies both.
    explicit ApeStreamEncoder(const ApeEncodeOptions& options) : options_(options) {}

    // 0; ERR_BAD_ARGUMENT, with the reason in *message, for an input or options the encoder
    // refuses; ERR_READ_FAILED or ERR_WRITE_FAILED when the input or the output failed (they
    // know why); ERR_OUT_OF_MEMORY. What the output holds after a failure is not a file.
    int Encode(PcmInput& input, ApeOutput& output, std::string* message = nullptr);
    const Report& Result() const { return report_; }
    // Called with the blocks coded so far after each frame.
    void OnProgress(std::function<void(uint64_t blocks)> callback) {
        onProgress_ = std::move(callback);
    }

  private:
    void Run(PcmInput& input, ApeOutput& output);
    uint64_t CodeFrames(PcmInput& input, ApeOutput& output, const ApeFileLayout& layout,
                        ApeFrameCoder& coder, uint64_t* frameDataBytes);
    void WriteHead(ApeOutput& output, const ApeFileLayout& layout, ApeFileLayout::Contents contents,
                   uint64_t reservedHead, uint64_t tail);

    const ApeEncodeOptions& options_;
    Report report_;
    std::function<void(uint64_t)> onProgress_;
};

}  // namespace audiodec
