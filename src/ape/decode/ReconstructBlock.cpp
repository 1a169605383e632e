/*
 * Maps a PCM format to its block layout and writes single blocks through WriteBlock while carrying
 * a running CRC.
 */
#include "ape/decode/ReconstructBlock.h"

namespace audiodec {

BlockLayout LayoutOf(const PcmFormat& format) {
    const bool stereo = format.channels == 2;
    if (!stereo && format.channels != 1) {
        return BlockLayout::None;
    }
    switch (format.bitsPerSample) {
        case 8:
            return stereo ? BlockLayout::Stereo8 : BlockLayout::Mono8;
        case 16:
            return stereo ? BlockLayout::Stereo16 : BlockLayout::Mono16;
        case 24:
            return stereo ? BlockLayout::Stereo24 : BlockLayout::Mono24;
        default:
            return BlockLayout::None;
    }
}

// The block-by-block form, kept as the reference the frame decoder's run form is checked against.
void ReconstructBlock(int32_t x, int32_t y, const PcmFormat& format, uint8_t* output,
                      uint32_t& crc) {
    const BlockLayout layout = LayoutOf(format);
    WriteBlock(x, y, layout, output);
    // WriteBlock throws before this line is reached, so a sample that does not fit leaves crc
    // unchanged. For layout None, BlockBytes is 0 and no output bytes are fed in.
    crc = UpdateCrc32(crc, output, BlockBytes(layout));
}

}  // namespace audiodec
