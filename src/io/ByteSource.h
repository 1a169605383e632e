#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ErrorCode.h"

namespace audiodec {

class FileDescriptor;

// A host's own input as its callbacks give it (the host interface's AudiodecIo, converted by the
// exports): read, and optionally seek and tell. `user` goes to each of them and stays the host's.
struct StreamCallbacks {
    // Bytes read into buffer, 0 at the end, -1 on an error.
    int64_t (*read)(void* user, void* buffer, int64_t bytes) = nullptr;
    // Origin 0 from the start, 1 from the current position, 2 from the end; 0 or -1.
    int (*seek)(void* user, int64_t offset, int origin) = nullptr;
    // The position, or -1.
    int64_t (*tell)(void* user) = nullptr;
};

// Where every decoder and format detection read their bytes: a file, memory the host keeps
// alive, or the host's own callbacks, with wrappers for what a stream that cannot seek needs (a
// history to step back in, the bytes a host already read to probe it). A source is one read
// position; Clone gives another, independent position over the same bytes (seekable sources
// only), so that a scan can run beside the decoding without disturbing it.
class ByteSource {
  public:
    virtual ~ByteSource() = default;

    // Fills as much of the request as the input holds: bytes read, 0 at the end, -1 on an error
    // (ReadError says why). A failure is never taken for an end: the bytes a failing call may
    // have taken from the input are lost with it.
    virtual int64_t Read(void* buffer, int64_t bytes) = 0;
    // Origin 0 start, 1 current, 2 end: the new position, or -1 (the position unchanged).
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    // The position, or -1 when it is not known.
    virtual int64_t Tell() = 0;
    // Seeks anywhere (a history steps back within what it keeps only, and is not seekable).
    virtual bool Seekable() const = 0;
    // Another position at the start of the same bytes, valid while this source lives; null when
    // unseekable or memory is short.
    virtual std::unique_ptr<ByteSource> Clone() = 0;
    // A Clone that another thread may read while this source is read (the APE workers): null
    // where only the host's thread may touch the input (its callbacks) or it cannot seek. Throws
    // std::bad_alloc when memory is short, which is no reason to decode on one thread.
    virtual std::unique_ptr<ByteSource> OpenCursor() { return nullptr; }
    // The UTF-8 path of a file source (empty for every other), so that the APE engine can finish
    // an interrupted tag edit and edit the tags of the file.
    virtual const char* Path() const { return ""; }
    // Why the latest failed Read or Seek failed (ERR_READ_FAILED when the input gives no cause);
    // ERR_SUCCESS while nothing failed. Once set it stays.
    ErrorCode ReadError() const { return readError_; }
    bool Failed() const { return readError_ != ERR_SUCCESS; }

  protected:
    void NoteFailure(ErrorCode cause) { readError_ = cause; }

  private:
    ErrorCode readError_ = ERR_SUCCESS;
};

// A file opened for reading; null with *error set (ERR_NOT_FOUND, ERR_ACCESS, ERR_BAD_INPUT_FILE
// for a folder, ...). Pipes and other unseekable files are served front to back.
std::unique_ptr<ByteSource> OpenFileSource(const char* path, ErrorCode* error);
// A seekable source over a regular file's descriptor that stays the caller's (the file interface
// that also writes through it), read by position; it lives no longer than the descriptor.
std::unique_ptr<ByteSource> OpenDescriptorSource(const FileDescriptor& file, const char* path);
// Bytes the caller keeps alive for the source's life; nothing is copied.
std::unique_ptr<ByteSource> OpenMemorySource(const void* data, size_t bytes);
// The host's callbacks; unseekable unless both seek and tell are given and tell knows where the
// stream stands. A tell that does not follow the reads makes the reads fail: positions the host
// invents are never trusted. Null without a read callback or when memory is short.
std::unique_ptr<ByteSource> OpenHostSource(const StreamCallbacks& callbacks, void* user);
// The bytes a host already read from its stream (copied), then `rest`: offsets count from the
// first of those bytes. Seekable when `rest` is. Null when memory is short.
std::unique_ptr<ByteSource> OpenPrefixSource(const void* initial, size_t bytes,
                                             std::unique_ptr<ByteSource> rest);

}  // namespace audiodec
