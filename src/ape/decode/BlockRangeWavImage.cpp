/*
 * Describes a range of blocks as a WAV file: header, trailer, lengths and bit rate. The
 * constructor settles once whether the range is the whole file, and each method then either passes
 * on what the CAPEInfo stores or works out an answer for the part. The CAPEInfo is borrowed and
 * must outlive this object; a default-constructed one has none, so it must be assigned before
 * anything but Ranged is called.
 */
#include "ape/decode/BlockRangeWavImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ape/format/PcmFormat.h"

namespace audiodec {

int32_t BlocksToMilliseconds(int64_t blocks, int32_t sampleRate) {
    if (sampleRate <= 0) {
        return 0;
    }
    // The product is formed in double, so a huge block count cannot overflow: 66150 blocks at
    // 44100 give 1500. The clamp comes before the cast, as converting a double outside the int32
    // range is undefined.
    const double ms = static_cast<double>(blocks) * 1000.0 / sampleRate;
    return static_cast<int32_t>(
        std::clamp(ms, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// Expects a range already resolved to real block numbers: a finish of -1 would differ from the
// block count and count as a part. The info must not be null, as its facts are read here.
BlockRangeWavImage::BlockRangeWavImage(CAPEInfo* info, int64_t startBlock, int64_t finishBlock)
    : info_(info),
      start_(startBlock),
      finish_(finishBlock),
      ranged_(startBlock != 0 || finishBlock != info->Facts().blockCount) {}

int32_t BlockRangeWavImage::HeaderLength() const {
    return ranged_ ? CANONICAL_WAV_HEADER_BYTES : info_->Facts().wavHeaderLength;
}

int32_t BlockRangeWavImage::TrailerLength() const {
    return ranged_ ? 0 : info_->Facts().wavTrailerLength;
}

int BlockRangeWavImage::CopyHeader(uint8_t* destination, int64_t capacity) const {
    if (!ranged_) {
        return info_->CopyWavHeader(destination, capacity);
    }
    // A range is delivered as a WAV file of its own.
    if (destination == nullptr || capacity < CANONICAL_WAV_HEADER_BYTES) {
        return -1;
    }
    // The WAV size field is 32-bit: a longer range wraps there as the format stores it.
    const PcmFormat format = info_->Format();
    const auto dataBytes = static_cast<uint32_t>(static_cast<uint64_t>(format.blockAlign) *
                                                 static_cast<uint64_t>(finish_ - start_));
    const auto header = CanonicalWavHeader(format, dataBytes, 0);
    std::memcpy(destination, header.data(), header.size());
    return 0;
}

int BlockRangeWavImage::CopyTrailer(uint8_t* destination, int64_t capacity) {
    // A part succeeds without touching destination, in step with its trailer length of 0.
    return ranged_ ? 0 : info_->CopyWavTrailer(destination, capacity);
}

// Kept in floating point so no claimed size overflows.
int32_t BlockRangeWavImage::Kbps() {
    const APEStreamInfo& facts = info_->Facts();
    if (!ranged_) {
        return facts.averageKbps;
    }
    const int32_t bpf = facts.blocksPerFrame;
    const auto startFrame = static_cast<int32_t>(start_ / bpf);
    const auto finishFrame = static_cast<int32_t>((finish_ + bpf - 1) / bpf);
    const auto frameBytes = [this](int32_t frame) {
        return static_cast<double>(info_->FrameBytes(frame));
    };
    double bytes = frameBytes(startFrame) * static_cast<double>(start_ % bpf) / bpf;
    if (finishFrame != startFrame) {
        bytes += frameBytes(finishFrame) * static_cast<double>(finish_ % bpf) / bpf;
    }
    for (int32_t f = startFrame + 1; f < finishFrame && f < facts.frameCount; ++f) {
        bytes += frameBytes(f);
    }
    const int32_t ms = BlocksToMilliseconds(finish_ - start_, facts.sampleRate);
    // A range shorter than one millisecond truncates to 0 and would divide by zero below.
    if (ms <= 0) {
        return 0;
    }
    // Bits per millisecond equal kilobits per second: 40000 bytes over 2000 ms give 160.
    return static_cast<int32_t>(std::clamp(std::trunc(bytes * 8 / ms),
                                           static_cast<double>(INT32_MIN),
                                           static_cast<double>(INT32_MAX)));
}

}  // namespace audiodec
