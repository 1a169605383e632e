#pragma once

#include <string>

#include "io/CIO.h"
#include "io/ErrorCodes.h"

namespace audiodec {

// A file on the local file system. The UTF-16 name is converted to a UTF-8 path; a name that
// cannot be converted (a lone surrogate) is refused. Positions and sizes are 64-bit.
class CWinFileIO : public CIO {
  public:
    CWinFileIO() = default;
    ~CWinFileIO() override;

    CWinFileIO(const CWinFileIO&) = delete;
    CWinFileIO& operator=(const CWinFileIO&) = delete;

    int Open(const char16_t* name) override;
    int Close() override;
    int Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) override;
    int Write(const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten) override;
    int Seek(int64_t distance, uint32_t origin) override;
    int Create(const char16_t* name) override;
    int Delete() override;
    int Truncate() override;
    int64_t GetPosition() override;
    int64_t GetSize() override;
    int GetName(char16_t* buffer) override;
    int GetPath(std::string* path) const override;
    int GetOpenedIdentity(FileIdentity* identity) const override;
    // A FileCursor over a duplicate of the descriptor.
    std::unique_ptr<CIO> OpenCursor() override;

    // Open with a UTF-8 path, taken as it is (any bytes a Linux file name may hold).
    int OpenUtf8(const char* path);
    // Why the last Open or Create failed (ERR_NOT_FOUND, ERR_ACCESS, ...); 0 after a success.
    ErrorCode OpenError() const { return openError_; }

  private:
    // Open and Create: flags for the first try, then read-only when readOnlyFallback is set.
    int OpenNamed(const char16_t* name, int flags, bool readOnlyFallback);
    int OpenPath(std::string path, std::u16string name, int flags, bool readOnlyFallback);

    int fd_ = -1;
    ErrorCode openError_ = ERR_SUCCESS;
    std::u16string name_;
    std::string path_;
    FileIdentity identity_;
};

// The identity of an open file; unknown when fstat fails.
FileIdentity IdentityOf(int fd);

// The UTF-8 form of a UTF-16 file name, surrogate pairs joined; false for null or a lone
// surrogate.
bool WideNameToPath(const char16_t* name, std::string* path);

}  // namespace audiodec
