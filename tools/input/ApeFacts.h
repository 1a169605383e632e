#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audiodec.h"

namespace audiodec::cli {

struct Input;

// The library's handles, owned from the moment they are made, so that nothing thrown later
// loses one.
template <typename Handle, void (*Delete)(Handle*)>
struct HandleDeleter {
    void operator()(Handle* handle) const { Delete(handle); }
};
using ApeHandle = std::unique_ptr<ApeDecoder, HandleDeleter<ApeDecoder, ApeDecoderDelete>>;

// What only the APE family's exports tell about an APE file, from a handle of its own beside the
// one decoder (which decodes it): the stored WAV header and trailer for a byte-exact decode, the
// frame table (info, the numbers of damaged frames, a file cut short) and the tag store (its
// kind, size and damage, its fields as stored for convert and split).
class ApeFacts {
  public:
    // A file by its path, or a pipe by the first bytes read from it (the header and the frame
    // table lie there; no tag, no WAV trailer, no end). Null with *reason set when the APE
    // family refuses it; an allocation that fails throws.
    static std::unique_ptr<ApeFacts> Open(const Input& input, std::string* reason);

    int Query(int id) const { return ApeDecoderGetInfo(decoder_.get(), id); }
    int FrameInfo(int id, int frame) const {
        return ApeDecoderGetFrameInfo(decoder_.get(), id, frame);
    }
    // APE frames (not sample frames) and their size in blocks.
    int Frames() const { return frames_; }
    int BlocksPerFrame() const { return blocksPerFrame_; }
    // The APE frame that holds sample frame `sample`.
    int FrameOf(int64_t sample) const {
        return static_cast<int>(std::min<int64_t>(sample / blocksPerFrame_, frames_ - 1));
    }
    // The WAV file's header and the bytes after its data, as the file stores them. False, with
    // nothing allocated for them, when the file claims more for either than it holds or they
    // cannot be read: a damaged header.
    // *unreadable (when given) tells that the parts are sound but a pipe cannot give the trailer:
    // it lies behind the audio, and the input is read once.
    bool WavParts(std::vector<uint8_t>* header, std::vector<uint8_t>* trailer, std::string* reason,
                  bool* unreadable = nullptr) const;
    // The file's tag store; null for a pipe, whose tag comes at its end (tags/PipeTag).
    CAPETagStore* Tag() const { return fromPipe_ ? nullptr : ApeDecoderGetTag(decoder_.get()); }
    // The size of the file when it was opened: the bound of every length it claims; -1 for a
    // pipe.
    int64_t FileBytes() const { return fileBytes_; }
    // A file cut short: the first APE frame whose bytes reach past its end, -1 when every frame
    // is there (or a pipe, whose end is not known). *missing gets the bytes of frame data the
    // file lacks: exactly where the header states the frames' length (*exact), else at least.
    int MissingFrom(int64_t* missing, bool* exact) const;

  private:
    ApeFacts(ApeHandle decoder, int64_t fileBytes, std::vector<uint8_t> head);

    ApeHandle decoder_;
    int64_t fileBytes_;
    // A pipe's first bytes, which the handle reads in place.
    std::vector<uint8_t> head_;
    bool fromPipe_;
    int frames_ = 0;
    int blocksPerFrame_ = 1;
};

}  // namespace audiodec::cli
