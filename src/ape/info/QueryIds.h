/*
 * Integer codes that each name one property of a stream or of its decoding, so that a query can
 * say by number what is wanted. The values are written out instead of counted up and have gaps
 * (1021 and 1031 to 1039 have no constant), so a loop over the numbers meets undefined ones, and
 * adding a constant does not shift the others.
 */
#pragma once

namespace audiodec {

// Stream information (CAPEInfo).
inline constexpr int QUERY_FILE_VERSION = 1000;
inline constexpr int QUERY_COMPRESSION_LEVEL = 1001;
inline constexpr int QUERY_FORMAT_FLAGS = 1002;
inline constexpr int QUERY_SAMPLE_RATE = 1003;
inline constexpr int QUERY_BITS_PER_SAMPLE = 1004;
inline constexpr int QUERY_BYTES_PER_SAMPLE = 1005;
inline constexpr int QUERY_CHANNEL_COUNT = 1006;
inline constexpr int QUERY_BLOCK_ALIGN = 1007;
inline constexpr int QUERY_BLOCKS_PER_FRAME = 1008;
inline constexpr int QUERY_LAST_FRAME_BLOCKS = 1009;
inline constexpr int QUERY_FRAME_COUNT = 1010;
inline constexpr int QUERY_WAV_HEADER_LENGTH = 1011;
inline constexpr int QUERY_WAV_TRAILER_LENGTH = 1012;
inline constexpr int QUERY_PCM_DATA_LENGTH = 1013;
inline constexpr int QUERY_WAV_FILE_LENGTH = 1014;
inline constexpr int QUERY_FILE_LENGTH = 1015;
inline constexpr int QUERY_BLOCK_COUNT = 1016;
inline constexpr int QUERY_DURATION_MS = 1017;
inline constexpr int QUERY_AVERAGE_KBPS = 1018;
inline constexpr int QUERY_FRAME_KBPS = 1019;
inline constexpr int QUERY_PCM_KBPS = 1020;
inline constexpr int QUERY_FRAME_BIT_OFFSET = 1022;
inline constexpr int QUERY_FRAME_OFFSET = 1023;
inline constexpr int QUERY_WAV_HEADER_DATA = 1024;
inline constexpr int QUERY_WAV_TRAILER_DATA = 1025;
inline constexpr int QUERY_WAVE_FORMAT = 1026;
inline constexpr int QUERY_IO = 1027;
inline constexpr int QUERY_FRAME_LENGTH = 1028;
inline constexpr int QUERY_FRAME_BLOCKS = 1029;
inline constexpr int QUERY_TAG = 1030;
inline constexpr int QUERY_FRAME_DATA_LENGTH = 1040;
// Lies beyond the 2000 group, so a test for 1000 to 1999 does not cover every stream query.
inline constexpr int QUERY_STREAM_INFO = 3000;

// Decoding position and range (CAPEDecompress).
inline constexpr int QUERY_POSITION_BLOCKS = 2000;
inline constexpr int QUERY_POSITION_MS = 2001;
inline constexpr int QUERY_RANGE_BLOCKS = 2002;
inline constexpr int QUERY_RANGE_MS = 2003;
// Here the range code is the position code plus 1, while for blocks and milliseconds it is plus 2
// (2000 and 2002, 2001 and 2003).
inline constexpr int QUERY_POSITION_KBPS = 2004;
inline constexpr int QUERY_RANGE_KBPS = 2005;

}  // namespace audiodec
