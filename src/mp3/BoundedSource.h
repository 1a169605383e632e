#pragma once

#include <cstdint>
#include <memory>

#include "io/ByteSource.h"

namespace audiodec {

// The first bytes of another source, as if the input ended there: a scan's view of a stream cut
// where its decoding stops. Read through its own position.
class BoundedSource : public ByteSource {
  public:
    // `stream` must outlive this source.
    BoundedSource(ByteSource* stream, int64_t limit) : stream_(stream), limit_(limit) {}

    int64_t Read(void* buffer, int64_t bytes) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Tell() override { return position_; }
    bool Seekable() const override { return true; }
    std::unique_ptr<ByteSource> Clone() override { return nullptr; }

  private:
    // The bound, or the stream's end where it comes first; -1 when the stream cannot tell.
    int64_t End();

    ByteSource* stream_;
    int64_t limit_;
    int64_t position_ = 0;
};

}  // namespace audiodec
