#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/ByteSource.h"

namespace audiodec {

// What a decoder restarted inside a stream reads, so that it decodes the frames from the restart
// on exactly as a decode from the start does. The synthesis sums its window in an order that
// turns with every 32 samples it makes (16 steps round), so the two agree only when the decoder
// has made as many blocks since it was opened, modulo 16. A decoder that starts on a frame whose
// bit reservoir lies before it either drops that frame unsynthesised or decodes it, depending on
// its bits: which one cannot be told from outside. So the restart goes through a primer: one
// silent frame of the stream's kind whose unused bytes end with exactly the bytes the restart
// frame's reservoir reaches back to. The decoder then synthesises every frame it is given, the
// primer included, and the restart frame decodes from intact data.
class RestartSource : public ByteSource {
  public:
    // `stream` is read through its own position; it must outlive this source.
    explicit RestartSource(ByteSource* stream) : stream_(stream) {}

    // Prepares a restart at frame `frame` of the stream whose frames start at `offsets` (the
    // first audio frame first). False when that cannot be done exactly (the frame is not there,
    // a free-format frame, a reservoir reaching before the first frame, a first frame that
    // borrows from before the stream, a read failing): the caller decodes from the start then.
    bool Prepare(const std::vector<int64_t>& offsets, size_t frame);
    // Frames the decoder synthesises before the restart frame: the primer's (0 for layers I
    // and II, which keep no reservoir and need none).
    int PrimerFrames() const { return primer_.empty() ? 0 : 1; }
    // Where the restart frame stands: in this source (behind the primer), and in the stream.
    int64_t PrimerBytes() const { return static_cast<int64_t>(primer_.size()); }
    int64_t RestartOffset() const { return base_; }

    int64_t Read(void* buffer, int64_t bytes) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Tell() override { return position_; }
    bool Seekable() const override { return true; }
    std::unique_ptr<ByteSource> Clone() override { return nullptr; }

  private:
    // Gathers the `bytes` bytes of main data before frame `frame` into the primer's tail.
    bool GatherReservoir(const std::vector<int64_t>& offsets, size_t frame, size_t bytes);
    bool FirstFrameIsWhole(const std::vector<int64_t>& offsets);
    bool ReadAt(int64_t offset, uint8_t* out, size_t bytes);

    ByteSource* stream_;
    std::vector<uint8_t> primer_;
    int64_t base_ = 0;  // the restart frame's offset in the stream
    int64_t position_ = 0;
};

}  // namespace audiodec
