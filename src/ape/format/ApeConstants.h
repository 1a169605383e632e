#pragma once

#include <cstdint>

namespace audiodec {

// Values of the APE container and bitstream that the reader and the writer must agree on.

// "MAC " read as a little-endian word: the start of every APE stream.
inline constexpr uint32_t APE_MAGIC = 0x2043414D;

// Version thresholds (the format's version times 1000).
inline constexpr int32_t APE_OLDEST_DECODED_VERSION = 3930;
inline constexpr int32_t APE_NEWEST_WRITTEN_VERSION = 3999;
// From here on a descriptor and a header block replace the single legacy header.
inline constexpr int32_t APE_FIRST_DESCRIPTOR_VERSION = 3980;
// From here on the predictor takes the paired channel and Y is decoded before X.
inline constexpr int32_t APE_FIRST_PAIRED_PREDICTOR_VERSION = 3950;
// From here on the residual code is the pivot-based one.
inline constexpr int32_t APE_FIRST_PIVOT_CODER_VERSION = 3990;

// Container blocks.
inline constexpr uint32_t APE_DESCRIPTOR_BYTES = 52;
inline constexpr uint32_t APE_HEADER_BYTES = 24;
inline constexpr uint32_t APE_LEGACY_HEADER_BYTES = 32;
// The canonical WAV header a file stored with FORMAT_GENERATE_WAV_HEADER is given.
inline constexpr int32_t GENERATED_WAV_HEADER_BYTES = 44;

// formatFlags bits.
inline constexpr uint32_t FORMAT_8_BIT = 0x0001;
inline constexpr uint32_t FORMAT_HAS_EXTRA_WORD = 0x0004;
inline constexpr uint32_t FORMAT_24_BIT = 0x0008;
inline constexpr uint32_t FORMAT_HAS_SEEK_ENTRY_COUNT = 0x0010;
inline constexpr uint32_t FORMAT_GENERATE_WAV_HEADER = 0x0020;

// Blocks per frame where the file does not store it (below the descriptor layout).
inline constexpr int32_t LegacyBlocksPerFrame(int32_t version, int32_t compressionLevel) {
    if (version >= APE_FIRST_PAIRED_PREDICTOR_VERSION) {
        return 294912;
    }
    if (version >= 3900 || (version >= 3800 && compressionLevel == 4000)) {
        return 73728;
    }
    return 9216;
}

// A frame's first word: the check word, with this bit set when a special-codes word follows.
inline constexpr uint32_t FRAME_SPECIAL_CODES_FOLLOW = 0x80000000u;
// Special codes of a frame.
inline constexpr uint32_t FRAME_X_SILENT = 1;
inline constexpr uint32_t FRAME_Y_SILENT = 2;
inline constexpr uint32_t FRAME_X_ONLY = 4;

// The residual code's adaptive state at the start of every frame, per channel.
inline constexpr uint32_t RESIDUAL_START_K = 10;
inline constexpr uint32_t RESIDUAL_START_SUM = 16384;
// The range coder keeps its range above this once normalised.
inline constexpr uint32_t RANGE_BOTTOM = 1u << 23;
inline constexpr uint32_t RANGE_TOP = 1u << 31;

// APE tags: header and footer blocks, the field area cap and ID3v1.
inline constexpr int MAX_TAG_FIELDS = 256;
inline constexpr uint32_t TAG_HAS_HEADER = 0x80000000u;
inline constexpr uint32_t TAG_BLOCK_IS_HEADER = 0x20000000u;
inline constexpr int APE_TAG_BLOCK_BYTES = 32;
// The eight bytes that open an APE tag header or footer block.
inline constexpr char APE_TAG_ID[] = "APETAGEX";
// The largest field area a reader accepts; the writer stays below it.
inline constexpr int64_t APE_TAG_MAX_FIELD_AREA_BYTES = 16777216;
inline constexpr int ID3V1_TAG_BYTES = 128;
inline constexpr int32_t APE_TAG_VERSION_WRITTEN = 2000;

}  // namespace audiodec
