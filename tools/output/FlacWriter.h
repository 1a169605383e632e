#pragma once

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/PcmSink.h"
#include "output/SafeOutput.h"

namespace audiodec::cli {

// Metadata blocks for a FLAC file, owned until the file is written.
class FlacMetadata {
  public:
    FlacMetadata() = default;
    ~FlacMetadata();
    FlacMetadata(const FlacMetadata&) = delete;
    FlacMetadata& operator=(const FlacMetadata&) = delete;

    // Adds one comment (UTF-8); false when it cannot be one.
    bool AddComment(const std::string& name, const std::string& value);
    // Takes ownership of a block (PICTURE, CUESHEET).
    void AddBlock(FLAC__StreamMetadata* block);
    // The blocks in order: the comments, then the rest, then padding (8 KiB unless set).
    std::vector<FLAC__StreamMetadata*> Blocks();
    void SetPadding(uint32_t bytes) { paddingBytes_ = bytes; }

  private:
    FLAC__StreamMetadata* comments_ = nullptr;
    std::vector<FLAC__StreamMetadata*> others_;
    FLAC__StreamMetadata* padding_ = nullptr;
    uint32_t paddingBytes_ = 8192;
};

// A FLAC encoder writing through a SafeOutput: libFLAC's stream encoder with write, seek and
// tell callbacks onto the output, so that STREAMINFO (with the MD5 of the PCM) is filled in
// at the end on a seekable output.
class FlacWriter final : public PcmSink {
  public:
    FlacWriter(SafeOutput* out, const PcmFormat& format);
    ~FlacWriter() override;
    FlacWriter(const FlacWriter&) = delete;
    FlacWriter& operator=(const FlacWriter&) = delete;

    // totalFrames: -1 when not known. False with Reason().
    bool Start(int level, int64_t totalFrames, FlacMetadata* metadata);
    bool Put(const uint8_t* data, size_t bytes, const PcmFormat& format) override;
    // Ends the stream (STREAMINFO rewritten); false with Reason().
    bool Finish();
    const std::string& Reason() const { return reason_; }
    // The bytes of the FLAC file so far.
    uint64_t Bytes() const { return end_; }

  private:
    static FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder*, const FLAC__byte* bytes,
                                                size_t size, uint32_t, uint32_t, void* self);
    static FLAC__StreamEncoderSeekStatus Seek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                              void* self);
    static FLAC__StreamEncoderTellStatus Tell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                              void* self);
    bool Fail(const std::string& reason);

    SafeOutput* out_;
    PcmFormat format_;
    FLAC__StreamEncoder* encoder_ = nullptr;
    uint64_t position_ = 0;  // where the next write lands
    uint64_t end_ = 0;       // bytes written so far
    std::vector<FLAC__int32> samples_;
    std::string reason_;
};

}  // namespace audiodec::cli
