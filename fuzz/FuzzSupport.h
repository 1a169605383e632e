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

}  // namespace audiodec::fuzz
