#include "ape/decode/ReconstructBlock.h"

namespace audiodec {

namespace {

// Slicing tables for the run form: entry [k][b] is the CRC of byte b followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> SLICES = [] {
    std::array<std::array<uint32_t, 256>, 8> slices{};
    slices[0] = Crc32Table;
    for (size_t k = 1; k < 8; ++k) {
        for (size_t b = 0; b < 256; ++b) {
            const uint32_t prev = slices[k - 1][b];
            slices[k][b] = (prev >> 8) ^ Crc32Table[prev & 0xFF];
        }
    }
    return slices;
}();

}  // namespace

uint32_t UpdateCrc32(uint32_t crc, const uint8_t* bytes, size_t count) {
    while (count >= 8) {
        const uint32_t lo =
            crc ^ (static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                   static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
        crc = SLICES[7][lo & 0xFF] ^ SLICES[6][(lo >> 8) & 0xFF] ^ SLICES[5][(lo >> 16) & 0xFF] ^
              SLICES[4][lo >> 24] ^ SLICES[3][bytes[4]] ^ SLICES[2][bytes[5]] ^
              SLICES[1][bytes[6]] ^ SLICES[0][bytes[7]];
        bytes += 8;
        count -= 8;
    }
    while (count-- > 0) {
        crc = UpdateCrc32(crc, *bytes++);
    }
    return crc;
}

BlockLayout LayoutOf(const WAVEFORMATEX& format) {
    const bool stereo = format.nChannels == 2;
    if (!stereo && format.nChannels != 1) {
        return BlockLayout::None;
    }
    switch (format.wBitsPerSample) {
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
void ReconstructBlock(int32_t x, int32_t y, const WAVEFORMATEX& format, uint8_t* output,
                      uint32_t& crc) {
    const BlockLayout layout = LayoutOf(format);
    WriteBlock(x, y, layout, output);
    crc = UpdateCrc32(crc, output, BlockBytes(layout));
}

}  // namespace audiodec
