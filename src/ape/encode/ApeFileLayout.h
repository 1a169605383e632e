#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ape/encode/ApeEncoder.h"
#include "ape/format/PcmFormat.h"

namespace audiodec {

// The parts of an APE file around its frame data: the header (descriptor and header block, or
// the legacy header), the seek table and the stored WAV header before the frames; the tag after
// the WAV trailer. Also what the format can hold.
class ApeFileLayout {
  public:
    // A seek table's length is stored as a 32-bit byte count.
    static constexpr uint64_t kMaxFrames = 0xFFFFFFFFu / 4;
    // Stored WAV header and trailer lengths are read as signed 32-bit values.
    static constexpr uint64_t kMaxWavPartBytes = 0x7FFFFFFF;

    // Throws EncodeError for options or a format the encoder does not write.
    ApeFileLayout(const PcmFormat& format, const ApeEncodeOptions& options);

    size_t BlocksPerFrame() const { return blocksPerFrame_; }
    // The descriptor layout (3980 on) lets room left over before the seek table stay as padding.
    bool CanPad() const;
    // Bytes before the first frame: headers, seek table and a stored WAV header of headerBytes.
    uint64_t HeadBytes(uint64_t frames, uint64_t headerBytes) const;
    // Throws EncodeError, naming the limit, when the file would need more frames than it holds.
    void CheckFrames(uint64_t frames) const;

    // What the file holds, for its header.
    struct Contents {
        const std::vector<uint64_t>* frameStarts = nullptr;  // counted from the first frame
        uint64_t blocks = 0;
        const std::vector<uint8_t>* wavHeader = nullptr;  // empty when generated
        uint64_t frameDataBytes = 0;
        uint64_t trailerBytes = 0;
        uint32_t padding = 0;  // zero bytes after the header block (CanPad only)
    };
    // The bytes before the first frame.
    std::vector<uint8_t> Head(const Contents& contents) const;

    // The version-2000 tag that ends the file (empty without fields); throws EncodeError for
    // fields a tag cannot hold.
    static std::vector<uint8_t> BuildTag(const ApeEncodeOptions& options);

  private:
    PcmFormat format_;
    int version_;
    int level_;
    size_t blocksPerFrame_;
    bool generateWavHeader_;
    bool legacyExtraWord_;
    bool legacySeekEntryCount_;
};

}  // namespace audiodec
