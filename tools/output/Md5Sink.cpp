/*
 * Hashes PCM piece by piece in the form FLAC's MD5 expects, then gives the digest as bytes or as
 * hex.
 */
#include "output/Md5Sink.h"

#include <algorithm>
#include <cstdio>

#include "output/FlacSamples.h"

namespace audiodec::cli {

bool Md5Sink::Put(const uint8_t* data, size_t bytes, const PcmFormat& format) {
    const auto width = static_cast<size_t>(std::clamp(format.bitsPerSample / 8, 1, 3));
    uint8_t piece[4095];  // whole samples of every width
    // Rounds the buffer down to whole samples: 4094 bytes for 16-bit, all 4095 for 24-bit. Bytes
    // at the end of data that make no whole sample are not hashed.
    const size_t room = sizeof piece / width * width;
    for (size_t at = 0; at + width <= bytes;) {
        const size_t count = std::min((bytes - at) / width * width, room);
        for (size_t i = 0; i < count; i += width) {
            FlacMd5Bytes(FlacSample(data + at + i, static_cast<int>(width)),
                         static_cast<int>(width), piece + i);
        }
        MD5Update(&context_, piece, count);
        at += count;
    }
    return true;
}

void Md5Sink::Digest(uint8_t digest[16]) {
    // Finalising ends the running hash, so no Put may follow.
    MD5Final(digest, &context_);
}

std::string Md5Sink::Hex() {
    uint8_t digest[16];
    Digest(digest);
    std::string hex;
    for (uint8_t byte : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

}  // namespace audiodec::cli
