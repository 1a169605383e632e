/*
 * Collects a stream whose words run most significant byte first and hands it out with each word's
 * four bytes reversed, as the file stores them.
 */
#include "ape/encode/BitWriter.h"

namespace audiodec {

void BitWriter::PutWord(uint32_t value) {
    bytes_.push_back(static_cast<uint8_t>(value >> 24));
    bytes_.push_back(static_cast<uint8_t>(value >> 16));
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
    bytes_.push_back(static_cast<uint8_t>(value));
}

std::vector<uint8_t> BitWriter::FileBytes() const {
    std::vector<uint8_t> file((bytes_.size() + 3) / 4 * 4, 0);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        // Stream byte 0 of a word is its most significant byte: the last of the four in the file.
        file[(i & ~size_t{3}) + 3 - (i & 3)] = bytes_[i];
    }
    return file;
}

void BitWriter::TakeWords(size_t end, bool pad, std::vector<uint8_t>* file) {
    // Rounds down to whole words: with nothing taken and end at 10, 8 bytes leave and 2 wait for a
    // later call.
    size_t count = (end - taken_) & ~size_t{3};
    if (pad && end == Size()) {
        count = (bytes_.size() + 3) & ~size_t{3};
        bytes_.resize(count, 0);
    }
    const size_t first = file->size();
    file->resize(first + count);
    uint8_t* out = file->data() + first;
    for (size_t i = 0; i < count; i += 4) {
        out[i] = bytes_[i + 3];
        out[i + 1] = bytes_[i + 2];
        out[i + 2] = bytes_[i + 1];
        out[i + 3] = bytes_[i];
    }
    // Index 0 now stands for stream position taken_, so callers keep passing positions counted
    // from the stream's start.
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count));
    taken_ += count;
}

}  // namespace audiodec
