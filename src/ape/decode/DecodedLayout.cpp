#include "ape/decode/DecodedLayout.h"

#include "ape/decode/ReconstructBlock.h"
#include "ape/format/ApeConstants.h"

namespace audiodec {

namespace {

// Far above any frame an encoder writes (294,912 blocks of 6 bytes is under 2 MiB); a header
// asking for more than 32 MiB of PCM a frame is refused instead of allocating it.
constexpr int64_t MAX_RING_BYTES = int64_t{1} << 25;

}  // namespace

ErrorCode DecodedLayout::Read(const CAPEInfo& info, DecodedLayout* layout) {
    DecodedLayout& l = *layout;
    const APEStreamInfo& facts = info.Facts();
    l.stream.version = facts.fileVersion;
    if (!info.Ready() || l.stream.version < APE_OLDEST_DECODED_VERSION) {
        return info.Ready() ? ERR_UNSUPPORTED : ERR_BAD_INPUT_FILE;
    }
    l.format = info.Format();
    const int32_t align = facts.blockAlign;
    l.stream.blockAlign = align;
    l.stream.compressionLevel = facts.compressionLevel;
    l.blocksPerFrame = facts.blocksPerFrame;
    l.lastFrameBlocks = facts.lastFrameBlocks;
    l.frameCount = facts.frameCount;
    l.totalBlocks = facts.blockCount;
    l.sampleRate = facts.sampleRate;
    l.fillByte = facts.bitsPerSample == 8 ? 127 : 0;
    l.stream.stereo = l.format.channels == 2;
    l.stream.layout = LayoutOf(l.format);

    // Headers the decoder could only divide by zero on, or read past the seek table for, are
    // damaged; a rate of 0 Hz, which no host can play, too. A format it cannot write is refused
    // as one it does not serve. Either is refused here rather than decoded into garbage.
    if (l.format.channels <= 0 || l.format.bitsPerSample <= 0 || l.blocksPerFrame <= 0 ||
        l.frameCount < 0 || l.lastFrameBlocks < 0 || l.lastFrameBlocks > l.blocksPerFrame ||
        l.frameCount > facts.seekEntryCount || l.sampleRate <= 0) {
        return ERR_DAMAGED;
    }
    const bool writable = l.stream.layout != BlockLayout::None && align > 0 &&
                          l.format.bitsPerSample == 8 * (align / l.format.channels);
    if (!writable) {
        return ERR_UNSUPPORTED;
    }
    const int32_t largestFrame = l.frameCount > 1 ? l.blocksPerFrame : l.lastFrameBlocks;
    const int64_t ringBytes =
        (int64_t{largestFrame} + RING_EXTRA_BLOCKS + RING_CAP_BLOCKS) * align + 1;
    if (ringBytes > MAX_RING_BYTES) {
        return ERR_TOO_LARGE;
    }
    l.ringBlocks = largestFrame + RING_EXTRA_BLOCKS;
    return ERR_SUCCESS;
}

}  // namespace audiodec
