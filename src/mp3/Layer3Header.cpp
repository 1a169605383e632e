/*
 * Decodes the 32-bit header of an MPEG layer III frame into the sizes needed to find its side
 * information and main data, and checks the frame's CRC. Parse has to succeed first: Reach and
 * CrcMatches rely on the offsets it stores and read the frame's bytes without a length check.
 */
#include "mp3/Layer3Header.h"

namespace audiodec {

namespace {

// Indexed by the header's bitrate field; entry 0 stands for free format, where the header states
// no rate.
constexpr int kLayer3Mpeg1Kbps[15] = {0,   32,  40,  48,  56,  64,  80, 96,
                                      112, 128, 160, 192, 224, 256, 320};
constexpr int kLayer3Mpeg2Kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr int kRates[3] = {44100, 48000, 32000};

}  // namespace

uint32_t BigEndian32(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           uint32_t{bytes[3]};
}

uint16_t Crc16(const uint8_t* bytes, size_t count, uint16_t crc) {
    for (size_t i = 0; i < count; ++i) {
        // Each byte enters at the top, highest bit first. A result passed back in as crc continues
        // over a further run of bytes.
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        }
    }
    return crc;
}

bool Layer3Header::Parse(uint32_t header, Layer3Header* out) {
    const uint32_t version = (header >> 19) & 3;  // 0: 2.5, 2: 2, 3: 1
    const uint32_t layer = (header >> 17) & 3;    // 1: III
    const uint32_t bitrate = (header >> 12) & 15;
    const uint32_t rate = (header >> 10) & 3;
    // Needs all eleven sync bits and refuses the reserved values of version, bitrate and rate,
    // which also keeps the table indexes below in range.
    if ((header >> 21) != 0x7FF || version == 1 || layer != 1 || bitrate == 15 || rate == 3) {
        return false;
    }
    out->mpeg1 = version == 3;
    // The bit is inverted: 0 means that a CRC follows the header.
    out->crc = ((header >> 16) & 1) == 0;
    const bool mono = ((header >> 6) & 3) == 3;
    out->sideInfo = out->mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    out->mainData = 4 + (out->crc ? 2 : 0) + out->sideInfo;
    const int hz = kRates[rate] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int kbps = out->mpeg1 ? kLayer3Mpeg1Kbps[bitrate] : kLayer3Mpeg2Kbps[bitrate];
    const int perSecond = out->mpeg1 ? 144000 : 72000;
    // For MPEG-1 at 128 kbps and 44100 Hz, 144000 * 128 / 44100 gives 417, or 418 with the padding
    // bit set.
    out->size = bitrate == 0 ? 0 : static_cast<size_t>(perSecond * kbps / hz) + ((header >> 9) & 1);
    return true;
}

size_t Layer3Header::Reach(const uint8_t* frame) const {
    // Subtracting sideInfo steps over the header and, where present, the two CRC bytes.
    const uint8_t* side = frame + mainData - sideInfo;
    return mpeg1 ? (size_t{side[0]} << 1) | (side[1] >> 7) : side[0];
}

bool Layer3Header::CrcMatches(const uint8_t* frame) const {
    if (!crc) {
        return true;
    }
    // Covers header bytes 2 and 3, then the side information from byte 6; bytes 4 and 5 hold the
    // stored CRC itself.
    const uint16_t computed = Crc16(frame + 6, sideInfo, Crc16(frame + 2, 2, 0xFFFF));
    return computed == ((uint16_t{frame[4]} << 8) | frame[5]);
}

}  // namespace audiodec
