/*
 * Turns a picture comment's text into a Picture in two stages: DecodeBase64 makes the raw block,
 * then a BlockReader walks it field by field. The reader keeps a reference to the block and one
 * running offset, so fields must be read in stored order. The first failing step ends the parse
 * with false, and the caller's Picture is written only after the last field.
 */
#include "ogg/PictureBlock.h"

#include <climits>

namespace audiodec {

namespace {

int Base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// The block's fields read front to back, each bounded by the bytes left.
class BlockReader {
  public:
    explicit BlockReader(const std::vector<uint8_t>& block) : block_(block) {}

    bool Word(uint32_t* value) {
        if (block_.size() - at_ < 4) {
            return false;
        }
        *value = uint32_t{block_[at_]} << 24 | uint32_t{block_[at_ + 1]} << 16 |
                 uint32_t{block_[at_ + 2]} << 8 | uint32_t{block_[at_ + 3]};
        at_ += 4;
        return true;
    }
    // A length, then that many bytes.
    template <class Container>
    bool Counted(Container* out) {
        uint32_t length = 0;
        // at_ never passes the block's size, so the subtraction cannot wrap, whereas at_ + length
        // could overflow a 32-bit size_t.
        if (!Word(&length) || length > block_.size() - at_) {
            return false;
        }
        const auto first = block_.begin() + static_cast<long>(at_);
        out->assign(first, first + static_cast<long>(length));
        at_ += length;
        return true;
    }

  private:
    const std::vector<uint8_t>& block_;
    size_t at_ = 0;
};

}  // namespace

bool DecodeBase64(std::string_view text, std::vector<uint8_t>* bytes) {
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
    }
    if (text.size() % 4 == 1) {
        return false;  // one digit holds no whole byte
    }
    bytes->clear();
    // Two or three digits beyond the groups of four add one or two bytes: 7 digits reserve 5 and
    // yield 5.
    bytes->reserve(text.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const int digit = Base64Digit(c);
        if (digit < 0) {
            return false;
        }
        bits = bits << 6 | static_cast<uint32_t>(digit);
        held += 6;
        // After T (19) and W (22), 12 bits are held: 1238 >> 4 gives the byte 77 and 4 bits wait
        // for the next digit. Bits short of a byte at the end are dropped.
        if (held >= 8) {
            held -= 8;
            bytes->push_back(static_cast<uint8_t>(bits >> held));
        }
    }
    return true;
}

bool ParsePictureComment(std::string_view value, Picture* picture) {
    std::vector<uint8_t> block;
    if (!DecodeBase64(value, &block)) {
        return false;
    }
    BlockReader reader(block);
    uint32_t type = 0;
    uint32_t ignored = 0;
    Picture parsed;
    // A type above INT_MAX would not keep its value in the cast to int below.
    if (!reader.Word(&type) || type > INT_MAX || !reader.Counted(&parsed.mime) ||
        !reader.Counted(&parsed.description)) {
        return false;
    }
    for (int field = 0; field < 4; ++field) {  // width, height, depth, colours
        if (!reader.Word(&ignored)) {
            return false;
        }
    }
    if (!reader.Counted(&parsed.data)) {
        return false;
    }
    parsed.type = static_cast<int>(type);
    *picture = std::move(parsed);
    return true;
}

}  // namespace audiodec
