#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PcmSource.h"
#include "audiodec.h"

namespace audiodec::cli {

// Numeric stream queries of ApeDecoderGetInfo, as the public header documents them.
enum ApeQuery : int {
    kQueryFileVersion = 1000,
    kQueryCompressionLevel = 1001,
    kQuerySampleRate = 1003,
    kQueryBitsPerSample = 1004,
    kQueryChannels = 1006,
    kQueryBlockAlign = 1007,
    kQueryBlocksPerFrame = 1008,
    kQueryFrames = 1010,
    kQueryWavHeaderBytes = 1011,
    kQueryWavTrailerBytes = 1012,
    kQueryTotalBlocks = 1016,
    kQueryDurationMs = 1017,
    kQueryAverageKbps = 1018,
    kQueryPositionBlocks = 2000,
};

// An APE file opened through the APE family: decoding block by block with the damaged frames
// noted, the stream queries, the stored WAV header and trailer, and the tag.
class ApeSource final : public PcmSource {
  public:
    static std::unique_ptr<ApeSource> Open(const std::string& path, std::string* reason);

    PcmFormat Format() const override { return format_; }
    Step Next(Piece* piece) override;
    double Progress() const override;

    int Query(int id) const { return ApeDecoderGetInfo(decoder_.get(), id); }
    int Frames() const { return frames_; }
    // Frames found damaged so far (0 is the first), in order.
    const std::vector<int>& DamagedFrames() const { return damaged_; }
    // The WAV file's header and the bytes after its data, as the file stores them. False, with
    // nothing allocated for them, when the file claims more for either than it holds or they
    // cannot be read: a damaged header.
    bool WavParts(std::vector<uint8_t>* header, std::vector<uint8_t>* trailer,
                  std::string* reason) const;
    CAPETagStore* Tag() const { return ApeDecoderGetTag(decoder_.get()); }
    // The size of the file when it was opened: the bound of every length it claims.
    int64_t FileBytes() const { return fileBytes_; }

  private:
    ApeSource(ApeHandle decoder, int64_t fileBytes);

    ApeHandle decoder_;
    int64_t fileBytes_;
    PcmFormat format_;
    int totalBlocks_ = 0;
    int frames_ = 0;
    int block_ = 0;
    std::vector<int> damaged_;
};

}  // namespace audiodec::cli
