#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ape/encode/ByteStream.h"

namespace audiodec::cli {

// The bytes of a file or of standard input ("-"), read front to back; the first ones can be
// looked at before they are read (to tell the format of a pipe).
class FdByteStream final : public ByteStream {
  public:
    FdByteStream() = default;
    ~FdByteStream() override;
    FdByteStream(const FdByteStream&) = delete;
    FdByteStream& operator=(const FdByteStream&) = delete;

    // 0, or the errno value of the failure (EISDIR for a folder).
    int Open(const std::string& path);

    int64_t Read(uint8_t* destination, size_t size) override;
    // Known for a regular file only.
    int64_t Remaining() const override;
    // Up to size of the first bytes (fewer when the input is shorter), still to be read; false
    // on a read failure.
    bool Peek(size_t size, std::vector<uint8_t>* bytes);

    // The errno value of the latest failure.
    int Error() const { return error_; }
    // The file's identity, for refusing an output that is this input.
    bool IsStandardInput() const { return fd_ == 0; }

  private:
    int64_t ReadFd(uint8_t* destination, size_t size);

    int fd_ = -1;
    int64_t size_ = -1;  // a regular file's size when opened
    int64_t position_ = 0;
    std::vector<uint8_t> peeked_;
    size_t peekedSent_ = 0;
    int error_ = 0;
};

}  // namespace audiodec::cli
