#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct mpg123_handle_struct;
struct syn123_struct;

namespace audiodec {

// An MPEG audio decoder fed with arbitrary pieces of a stream, giving 16-bit little-endian PCM
// in one fixed output format whatever the stream's own rate and channel count. Frames are
// decoded at their own rate, with the encoder's delay and padding trimmed, and only then
// resampled when that rate differs from the output's.
class Mp3FeedDecoder {
  public:
    // Null when the decoder cannot be made for that output format.
    static std::unique_ptr<Mp3FeedDecoder> Create(int32_t sampleRate, int32_t channels);
    ~Mp3FeedDecoder();
    Mp3FeedDecoder(const Mp3FeedDecoder&) = delete;
    Mp3FeedDecoder& operator=(const Mp3FeedDecoder&) = delete;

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
    Mp3FeedDecoder(mpg123_handle_struct* handle, int32_t sampleRate, int32_t channels);
    // Follows a change of the stream's format; false when it cannot be resampled.
    bool ConfigureForStream();
    // Decodes into the float buffer, resamples and keeps the 16-bit result as pending.
    int DecodeResampled();
    uint32_t TakePending(uint8_t* destination, uint32_t bytes);

    mpg123_handle_struct* handle_;
    syn123_struct* resampler_ = nullptr;
    int32_t sampleRate_;
    int32_t channels_;
    bool resampling_ = false;
    long streamRate_ = 0;
    std::vector<float> decoded_;
    std::vector<float> resampled_;
    std::vector<uint8_t> pending_;
    size_t pendingStart_ = 0;
    size_t pendingEnd_ = 0;
};

}  // namespace audiodec
