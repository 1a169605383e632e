#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audiodec.h"
#include "engine/ErrorCode.h"

namespace audiodec {

// Where the Ogg Vorbis and MP3 decoders and format detection read their bytes: a file, memory the
// host keeps alive, or the host's own callbacks. A source is one read position; Clone gives
// another, independent position over the same bytes (seekable sources only), so that a scan can
// run beside the decoding without disturbing it.
class ByteSource {
  public:
    virtual ~ByteSource() = default;

    // Fills as much of the request as the input holds: bytes read, 0 at the end, -1 on an error.
    virtual int64_t Read(void* buffer, int64_t bytes) = 0;
    // Origin 0 start, 1 current, 2 end: the new position, or -1 (always, when unseekable).
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    // The position, or -1 when unseekable.
    virtual int64_t Tell() = 0;
    virtual bool Seekable() const = 0;
    // Another position at the start of the same bytes, valid while this source lives; null when
    // unseekable or memory is short.
    virtual std::unique_ptr<ByteSource> Clone() = 0;
    // Why the latest Read failed (ERR_READ_FAILED when the input gives no cause).
    ErrorCode ReadError() const { return readError_; }

  protected:
    ErrorCode readError_ = ERR_SUCCESS;
};

// A file opened for reading; null with *error set (ERR_NOT_FOUND, ERR_ACCESS, ERR_BAD_INPUT_FILE
// for a folder, ...). Pipes and other unseekable files are served front to back.
std::unique_ptr<ByteSource> OpenFileSource(const char* path, ErrorCode* error);
// Bytes the caller keeps alive for the source's life; nothing is copied.
std::unique_ptr<ByteSource> OpenMemorySource(const void* data, size_t bytes);
// The host's callbacks; unseekable unless both seek and tell are given.
std::unique_ptr<ByteSource> OpenHostSource(const AudiodecIo& io, void* user);

}  // namespace audiodec
