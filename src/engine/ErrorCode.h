#pragma once

#include <cerrno>
#include <exception>

namespace audiodec {

// The library's one set of error results: 0 is success, every failure one of these. The first
// names keep the numbers the APE code has always used; the causes after them let a failure say
// why. The exports translate them to the public AUDIODEC_E_ codes, and only there.
enum ErrorCode : int {
    ERR_SUCCESS = 0,
    ERR_UNDEFINED = -1,         // a failure without a named cause
    ERR_NO_INPUT = 87,          // no file or no record was given
    ERR_READ_FAILED = 1000,     // a read, or the seek before it, failed
    ERR_WRITE_FAILED = 1001,    // a write failed or was short
    ERR_BAD_INPUT_FILE = 1002,  // not a file this code can analyse
    ERR_NOT_FOUND = 1003,       // no such file
    ERR_ACCESS = 1004,          // permission denied, or a read-only file
    ERR_NO_SPACE = 1005,        // the disk is full (or a quota is reached)
    ERR_UNSUPPORTED = 1006,     // a version, level or layout this code does not serve
    ERR_CHANGED = 1007,         // the file changed since it was opened
    ERR_TOO_LARGE = 1008,       // a size beyond what the format or this code can hold
    ERR_BAD_CHECKSUM = 1009,    // a frame failed its check, or could not be decoded
    ERR_UNSEEKABLE = 1010,      // needs seeking, and the input cannot seek
    ERR_DAMAGED = 1011,         // the file's own header contradicts itself or is cut short
    ERR_OUT_OF_MEMORY = 2000,   // an allocation failed
    ERR_BAD_ARGUMENT = 5000,    // an invalid argument
};

// Raised where a failure has to leave a deep call (a constructor, the inner decoding loop); the
// owner catches it and keeps the code.
class CodecError : public std::exception {
  public:
    explicit CodecError(ErrorCode code) noexcept : code_(code) {}
    ErrorCode Code() const noexcept { return code_; }
    const char* what() const noexcept override { return "audiodec codec error"; }

  private:
    ErrorCode code_;
};

// The cause an errno value names; `fallback` for everything without a cause of its own.
inline ErrorCode ErrorFromErrno(int error, ErrorCode fallback) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ERR_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERR_ACCESS;
        case ENOSPC:
        case EDQUOT:
            return ERR_NO_SPACE;
        case ENOMEM:
            return ERR_OUT_OF_MEMORY;
        case EISDIR:
            return ERR_BAD_INPUT_FILE;
        case EFBIG:
        case EOVERFLOW:
            return ERR_TOO_LARGE;
        default:
            return fallback;
    }
}

}  // namespace audiodec
