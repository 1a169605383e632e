/*
 * Writes a command's result to a named file or to standard output. The first failed write or seek
 * is kept in error_ and stops later writes, so a caller may check just once, at Close. Open must
 * succeed first; Close removes a file that failed, and the destructor removes one never closed.
 */
#include "OutputFile.h"

#include <cerrno>

#include "Cli.h"

namespace audiodec::cli {

OutputFile::~OutputFile() {
    if (file_ != nullptr && file_ != stdout) {
        std::fclose(file_);
        std::remove(path_.c_str());
    }
}

bool OutputFile::Open(const std::string& path, std::string* reason) {
    path_ = path;
    file_ = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        *reason = "cannot create the file: " + SystemReason(errno);
        return false;
    }
    return true;
}

bool OutputFile::Write(const void* bytes, size_t size) {
    if (error_ == 0 && size > 0 && std::fwrite(bytes, 1, size, file_) != size) {
        // EIO stands in when errno is 0, because an error_ of 0 means no error.
        error_ = errno != 0 ? errno : EIO;
    }
    return error_ == 0;
}

bool OutputFile::WriteAtStart(const void* bytes, size_t size) {
    if (error_ == 0 && std::fseek(file_, 0, SEEK_SET) != 0) {
        error_ = errno;
    }
    return Write(bytes, size);
}

bool OutputFile::Close(std::string* reason) {
    if (std::fflush(file_) != 0 && error_ == 0) {
        error_ = errno;
    }
    if (file_ != stdout) {
        if (std::fclose(file_) != 0 && error_ == 0) {
            error_ = errno;
        }
        if (error_ != 0) {
            std::remove(path_.c_str());
        }
    }
    // Cleared on either outcome, so the destructor does not close or remove the file again.
    file_ = nullptr;
    if (error_ != 0) {
        *reason = "cannot write the file: " + SystemReason(error_);
        return false;
    }
    return true;
}

}  // namespace audiodec::cli
