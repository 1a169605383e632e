#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace audiodec::cli {

// The file a command writes, or standard output for "-". A file that is not closed successfully
// is removed, so that no half-written output is left behind.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Open(const std::string& path, std::string* reason);
    bool IsStandardOutput() const { return file_ == stdout; }
    bool Write(const void* bytes, size_t size);
    // Rewrites bytes at the start of the file (not on standard output).
    bool WriteAtStart(const void* bytes, size_t size);
    bool Close(std::string* reason);

  private:
    std::FILE* file_ = nullptr;
    std::string path_;
    int error_ = 0;
};

}  // namespace audiodec::cli
