#pragma once

#include <cstddef>
#include <cstdint>

namespace audiodec {

// The fields of a layer III frame's header that lay out its body: the restart primer builds one,
// and the damage watch reads a frame's side information and CRC by them.
struct Layer3Header {
    bool mpeg1 = false;
    bool crc = false;
    size_t sideInfo = 0;
    size_t size = 0;      // of the whole frame, 0 for free format
    size_t mainData = 0;  // where its main data starts, from the header's first byte

    // False for anything but a valid layer III header.
    static bool Parse(uint32_t header, Layer3Header* out);
    // How many bytes before the frame its main data starts (main_data_begin), read from the
    // frame's first mainData bytes.
    size_t Reach(const uint8_t* frame) const;
    // The largest reach the field can state.
    size_t LargestReach() const { return mpeg1 ? 511 : 255; }
    // Whether the CRC stored after the header matches the header and side information of the
    // frame's first mainData bytes (true for a frame without one).
    bool CrcMatches(const uint8_t* frame) const;
};

uint32_t BigEndian32(const uint8_t* bytes);
// CRC-16 with the polynomial 0x8005, continued from `crc`.
uint16_t Crc16(const uint8_t* bytes, size_t count, uint16_t crc);

}  // namespace audiodec
