/*
 * Works out from raw bytes how long an ID3v2 tag or an MPEG audio frame is, and whether the frame
 * after it bears it out. FrameLength is the base: FramesAt applies it to two headers in a row, and
 * BytesToNextFrame uses it to tell how many bytes FramesAt needs to see both. No state is kept
 * between calls.
 */
#include "mp3/MpegProbe.h"

#include <algorithm>
#include <cstring>

namespace audiodec {

size_t MpegProbe::Id3v2Length(const uint8_t* bytes, size_t size) {
    if (size < 10 || std::memcmp(bytes, "ID3", 3) != 0) {
        return 0;
    }
    size_t body = 0;
    for (int i = 6; i < 10; ++i) {
        if ((bytes[i] & 0x80) != 0) {
            return 0;
        }
        // Each size byte carries seven bits: 00 00 02 01 gives 2 * 128 + 1 = 257, so 267 bytes
        // with the header and 277 with a footer too.
        body = (body << 7) | bytes[i];
    }
    const bool footer = (bytes[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

size_t MpegProbe::FrameLength(const uint8_t* bytes) {
    static constexpr int kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 II, III
    };
    static constexpr int kRates[3] = {44100, 48000, 32000};
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) {
        return 0;
    }
    const int version = (bytes[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = 4 - ((bytes[1] >> 1) & 3);
    const int bitrateIndex = bytes[2] >> 4;
    const int rateIndex = (bytes[2] >> 2) & 3;
    // These values must be turned away before the lookups: a bitrate index of 15 or a rate index
    // of 3 lies past the end of its table.
    if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
        return 0;
    }
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const long bitrate = kBitrates[table][bitrateIndex] * 1000L;
    const long rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const long padding = (bytes[2] >> 1) & 1;
    if (layer == 1) {
        return static_cast<size_t>((12 * bitrate / rate + padding) * 4);
    }
    const long factor = (layer == 3 && !mpeg1) ? 72 : 144;
    // MPEG-1 layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 gives 417 bytes, 418 with
    // padding.
    return static_cast<size_t>(factor * bitrate / rate + padding);
}

bool MpegProbe::FramesAt(const uint8_t* bytes, size_t size, size_t at, bool wholeInput) {
    if (at + 4 > size) {
        return false;
    }
    const size_t length = FrameLength(bytes + at);
    if (length == 0) {
        return false;
    }
    const size_t next = at + length;
    if (next + 4 <= size) {
        // The masks leave out the CRC bit, the bitrate and the padding, which may differ from
        // frame to frame.
        return FrameLength(bytes + next) != 0 &&
               (bytes[next + 1] & 0xFE) == (bytes[at + 1] & 0xFE) &&
               (bytes[next + 2] & 0x0C) == (bytes[at + 2] & 0x0C);
    }
    return wholeInput && next == size;
}

size_t MpegProbe::BytesToNextFrame(const uint8_t* bytes, size_t size, size_t at) {
    if (at + 4 > size) {
        return size;
    }
    const size_t length = FrameLength(bytes + at);
    // May exceed `size`: a 417-byte frame at 4000 in 4096 bytes gives 4421, so the caller learns
    // how much more to fetch.
    return length > 0 ? std::max(size, at + length + 4) : size;
}

}  // namespace audiodec
