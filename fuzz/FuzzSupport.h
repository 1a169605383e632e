#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace audiodec::fuzz {

// The input as a file without touching the disk: an anonymous in-memory file, named through
// /proc so that the path-taking exports can open it. Closed when the object goes.
class MemoryFile {
  public:
    MemoryFile(const uint8_t* data, size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// The input as a host's callbacks hand it over: seekable, or a pipe giving odd pieces. Its
// functions have the shape of AudiodecIo's (and of the library's own copy of them).
class MemoryStream {
  public:
    MemoryStream(const uint8_t* data, size_t size, size_t piece)
        : data_(data), size_(size), piece_(piece) {}

    static int64_t Read(void* user, void* buffer, int64_t bytes);
    static int Seek(void* user, int64_t offset, int origin);
    static int64_t Tell(void* user);

  private:
    const uint8_t* data_;
    size_t size_;
    size_t piece_;
    int64_t position_ = 0;
};

}  // namespace audiodec::fuzz
