#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audiodec.h"
#include "input/PcmSource.h"

namespace audiodec::cli {

// An APE file opened through the APE family: bulk reading with the damaged frames noted, exact
// seeks, the stream queries, the stored WAV header and trailer, and the tag.
class ApeSource final : public PcmSource {
  public:
    static std::unique_ptr<ApeSource> Open(const std::string& path, std::string* reason);
    // The same for a command's input: its file, or the pipe it reads (front to back: no seeks,
    // no end tag, no WAV trailer).
    static std::unique_ptr<ApeSource> Open(const Input& input, std::string* reason);

    PcmFormat Format() const override { return format_; }
    int64_t TotalFrames() override { return totalBlocks_; }
    bool Seek(int64_t frame) override;
    int Read(uint8_t* destination, int frames) override;

    int Query(int id) const { return ApeDecoderGetInfo(decoder_.get(), id); }
    ApeDecoder* Handle() const { return decoder_.get(); }
    // APE frames (not sample frames) and their size in blocks.
    int Frames() const { return frames_; }
    int BlocksPerFrame() const { return blocksPerFrame_; }
    // The WAV file's header and the bytes after its data, as the file stores them. False, with
    // nothing allocated for them, when the file claims more for either than it holds or they
    // cannot be read: a damaged header.
    // *unreadable (when given) tells that the parts are sound but a pipe cannot give the trailer:
    // it lies behind the audio, and the input is read once.
    bool WavParts(std::vector<uint8_t>* header, std::vector<uint8_t>* trailer, std::string* reason,
                  bool* unreadable = nullptr) const;
    CAPETagStore* Tag() const { return ApeDecoderGetTag(decoder_.get()); }
    // The size of the file when it was opened: the bound of every length it claims.
    int64_t FileBytes() const { return fileBytes_; }
    // A file cut short: the first APE frame whose bytes reach past its end, -1 when every frame
    // is there (or a pipe, whose end is not known). *missing gets the bytes of frame data the
    // file lacks: exactly where the header states the frames' length (*exact), else at least.
    int MissingFrom(int64_t* missing, bool* exact) const;

  private:
    ApeSource(ApeHandle decoder, int64_t fileBytes, bool fromPipe);

    ApeHandle decoder_;
    int64_t fileBytes_;
    PcmFormat format_;
    int64_t totalBlocks_ = 0;
    int frames_ = 0;
    int blocksPerFrame_ = 0;
    bool fromPipe_ = false;
};

}  // namespace audiodec::cli
