/*
 * Feeds PCM into a running MD5 sum and returns it as 16 raw bytes or 32 hex digits.
 */
#include "Md5Sink.h"

#include <cstdio>

namespace audiodec::cli {

bool Md5Sink::Put(const uint8_t* data, size_t bytes, const PcmFormat&) {
    MD5Update(&context_, data, bytes);
    return true;
}

void Md5Sink::Digest(uint8_t digest[16]) {
    // This ends the sum, so Digest or Hex is called once, after the last Put.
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
