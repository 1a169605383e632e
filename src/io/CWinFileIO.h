#pragma once

// CWinFileIO is a POSIX descriptor on Linux: the one file interface of the APE code, over a file
// it opens by name (read-write, or read-only where writing is refused) or over any ByteSource
// it is given (memory, the host's callbacks, a history over a stream), which it reads only.

#include <memory>
#include <string>

#include "engine/ErrorCode.h"
#include "io/ByteSource.h"
#include "io/CIO.h"
#include "io/FileDescriptor.h"

namespace audiodec {

// The UTF-16 name is converted to a UTF-8 path; a name that cannot be converted (a lone
// surrogate) is refused. Positions and sizes are 64-bit.
class CWinFileIO : public CIO {
  public:
    CWinFileIO() = default;
    // Reads `source` (seekable or not) from where it stands; nothing can be written, cut, opened
    // or deleted through it.
    explicit CWinFileIO(std::unique_ptr<ByteSource> source);
    ~CWinFileIO() override;

    CWinFileIO(const CWinFileIO&) = delete;
    CWinFileIO& operator=(const CWinFileIO&) = delete;

    int Open(const char16_t* name) override;
    int Close() override;
    int Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) override;
    int Write(const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten) override;
    // 0; ERR_UNSEEKABLE for a stream that cannot reach the target; ERR_READ_FAILED when the
    // input fails on the way.
    int Seek(int64_t distance, uint32_t origin) override;
    int Create(const char16_t* name) override;
    int Delete() override;
    int Truncate() override;
    int64_t GetPosition() override;
    int64_t GetSize() override;
    int GetName(char16_t* buffer) override;
    int GetPath(std::string* path) const override;
    int GetOpenedIdentity(FileIdentity* identity) const override;
    // Reads only, over the source's cursor (ByteSource::OpenCursor); valid while this lives.
    std::unique_ptr<CIO> OpenCursor() override;

    // Open with a UTF-8 path, taken as it is (any bytes a Linux file name may hold).
    int OpenUtf8(const char* path);
    // Why the last Open or Create failed (ERR_NOT_FOUND, ERR_ACCESS, ...); 0 after a success.
    ErrorCode OpenError() const { return openError_; }
    // False for a stream read front to back.
    bool Seekable() const { return source_ != nullptr && source_->Seekable(); }
    // True once the input failed a read.
    bool Failed() const { return source_ != nullptr && source_->Failed(); }

  private:
    // Open and Create: flags for the first try, then read-only when readOnlyFallback is set.
    int OpenNamed(const char16_t* name, int flags, bool readOnlyFallback);
    int OpenPath(std::string path, std::u16string name, int flags, bool readOnlyFallback);

    // Made over a given source: it never opens or creates a file.
    bool overSource_ = false;
    // Only when opened by name: the descriptor that writes, which source_ reads.
    FileDescriptor file_;
    std::unique_ptr<ByteSource> source_;
    ErrorCode openError_ = ERR_SUCCESS;
    std::u16string name_;
    std::string path_;
    FileIdentity identity_;
};

// The UTF-8 form of a UTF-16 file name, surrogate pairs joined; false for null or a lone
// surrogate.
bool WideNameToPath(const char16_t* name, std::string* path);

}  // namespace audiodec
