#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiodec::test {

// The frame bitstream read the slow, obvious way, written apart from the library and the encoder
// (its own model tables): raw words, the range decoder with its one-bit offset, both residual
// code generations, the end-of-frame positioning. One byte per renormalisation step, divisions
// everywhere, a linear symbol search. Where only damaged data goes it makes the decoder's choices
// (a frequency past the model takes symbol 63, k stops at 31, an escaped count stops at 32), and
// bytes past the end read as zero and are noted. It records which code paths it took.
class ReferenceRangeReader {
  public:
    // How the bytes are stored: in stream order (as the encoder's writer emits them), or as the
    // file holds them, in little-endian 32-bit words read from their most significant bit.
    enum class Layout { StreamOrder, LittleEndianWords };

    struct PathCounts {
        int escape = 0;         // symbol 63
        int splitPivot = 0;     // newer code, pivot of 65536 or more
        int longCount = 0;      // older code, more than 16 plain bits
        int zeroCount = 0;      // older code, no plain bits
        int tailSteps[4] = {};  // end-of-frame steps: 0, 1, 2, 3 or more
    };

    ReferenceRangeReader(const std::vector<uint8_t>& bytes, int version, Layout layout)
        : bytes_(bytes), version_(version), layout_(layout) {}

    uint32_t ReadWord();
    // Resets both channels' coders and starts the range decoder on the next whole byte.
    void BeginFrame();
    int32_t DecodeResidual(int channel);
    void EndFrame();

    size_t BytePosition() const { return byte_; }
    size_t BitPosition() const { return byte_ * 8; }
    bool Overran() const { return overran_; }
    uint32_t K(int channel) const { return states_[channel].k; }
    uint32_t Sum(int channel) const { return states_[channel].runningSum; }

    PathCounts paths;

  private:
    struct State {
        uint32_t k = 10;
        uint32_t runningSum = 16384;
    };

    uint8_t TakeByte();
    void Normalise();
    uint32_t ReadRangeBits(unsigned n);

    const std::vector<uint8_t>& bytes_;
    int version_;
    Layout layout_;
    size_t byte_ = 0;
    bool overran_ = false;
    uint32_t low_ = 0;
    uint32_t range_ = 0;
    uint32_t lastByte_ = 0;
    State states_[2];
};

}  // namespace audiodec::test
