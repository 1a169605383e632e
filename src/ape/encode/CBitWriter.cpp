#include "ape/encode/CBitWriter.h"

namespace audiodec {

void CBitWriter::PutWord(uint32_t value) {
    bytes_.push_back(static_cast<uint8_t>(value >> 24));
    bytes_.push_back(static_cast<uint8_t>(value >> 16));
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
    bytes_.push_back(static_cast<uint8_t>(value));
}

std::vector<uint8_t> CBitWriter::FileBytes() const {
    std::vector<uint8_t> file((bytes_.size() + 3) / 4 * 4, 0);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        // Stream byte 0 of a word is its most significant byte: the last of the four in the file.
        file[(i & ~size_t{3}) + 3 - (i & 3)] = bytes_[i];
    }
    return file;
}

}  // namespace audiodec
