#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audiodec.h"

namespace audiodec::cli {

// A tag store the library reads and checks with no file behind it: the one of a silent APE
// stream of one block, made by the encoder, with the given bytes after it. Those bytes end the
// stream where the tag is looked for, and nothing before them can hold a tag: the stream's
// audio ends where they begin. So the tag exports read them as the end of a file, and judge a
// key the way they judge it when a field is set.
class MemoryTag {
  public:
    // Throws std::bad_alloc when memory is short. The bytes after the stream are read where
    // they are: the caller keeps them until the tag is gone.
    MemoryTag() : MemoryTag(nullptr, 0) {}
    explicit MemoryTag(const std::vector<uint8_t>& end) : MemoryTag(end.data(), end.size()) {}
    ~MemoryTag();
    MemoryTag(const MemoryTag&) = delete;
    MemoryTag& operator=(const MemoryTag&) = delete;

    CAPETagStore* Store() const { return tag_; }
    // True for a key the tag exports take for a field (which is then removed again).
    bool TakesKey(const std::string& key);

  private:
    MemoryTag(const uint8_t* end, size_t endBytes);
    static int64_t Read(void* user, void* buffer, int64_t bytes);
    static int Seek(void* user, int64_t offset, int origin);
    static int64_t Tell(void* user);

    std::vector<uint8_t> stream_;
    const uint8_t* end_;
    int64_t endBytes_;
    int64_t position_ = 0;
    ApeDecoder* decoder_ = nullptr;
    CAPETagStore* tag_ = nullptr;
};

// True for a key an APE tag can hold, as the tag exports judge it: 2 to 255 printable ASCII
// characters, and not "ID3", "TAG", "OggS" or "MP+" (in any case).
bool IsApeKey(const std::string& key);

}  // namespace audiodec::cli
