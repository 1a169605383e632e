#pragma once

#include <cstdint>
#include <memory>

struct mpg123_handle_struct;

namespace audiodec {

// An MPEG audio decoder fed with arbitrary pieces of a stream, giving 16-bit little-endian PCM
// in one fixed output format whatever the stream's own rate and channel count.
class CMpegFeedDecoder {
  public:
    // Null when the decoder cannot be made for that output format.
    static std::unique_ptr<CMpegFeedDecoder> Create(int32_t sampleRate, int32_t channels);
    ~CMpegFeedDecoder();
    CMpegFeedDecoder(const CMpegFeedDecoder&) = delete;
    CMpegFeedDecoder& operator=(const CMpegFeedDecoder&) = delete;

    struct Result {
        uint32_t written = 0;   // PCM bytes at the start of the destination
        uint32_t consumed = 0;  // source bytes taken: all or none
        bool failed = false;    // the decoder reported a fault in the stream
    };

    // Fills the destination with what the decoder holds, taking the source in only when that
    // is not enough. PCM that does not fit stays inside for the next call, so no sample is lost.
    Result Convert(const uint8_t* source, uint32_t sourceBytes, uint8_t* destination,
                   uint32_t destinationBytes);

  private:
    explicit CMpegFeedDecoder(mpg123_handle_struct* handle) : handle_(handle) {}

    mpg123_handle_struct* handle_;
};

}  // namespace audiodec
