#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace audiodec::test {

// MD5 of a byte stream, fed in pieces; Hex() gives the 32 lower-case digits.
class Md5 {
  public:
    Md5();
    void Update(const void* data, size_t size);
    std::string Hex();

  private:
    void Block(const uint8_t* block);

    uint32_t state_[4];
    uint64_t length_ = 0;
    uint8_t pending_[64] = {};
    size_t pendingSize_ = 0;
};

}  // namespace audiodec::test
