#pragma once

#include <md5.h>

#include <string>

#include "output/PcmSink.h"

namespace audiodec::cli {

// The MD5 flac's STREAMINFO holds for the PCM `decode --raw` writes: over the samples as FLAC
// takes them (FlacSamples.h), so 8-bit PCM is hashed as signed samples.
class Md5Sink final : public PcmSink {
  public:
    Md5Sink() { MD5Init(&context_); }
    bool Put(const uint8_t* data, size_t bytes, const PcmFormat& format) override;
    // The 32 lower-case hex digits; call once, at the end.
    std::string Hex();
    // The 16 bytes; call once, at the end.
    void Digest(uint8_t digest[16]);

  private:
    MD5_CTX context_;
};

// Takes PCM and keeps nothing.
class NullSink final : public PcmSink {
  public:
    bool Put(const uint8_t*, size_t, const PcmFormat&) override { return true; }
};

}  // namespace audiodec::cli
