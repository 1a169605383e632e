/*
 * Lets the library's tag reader work on bytes in memory as if they ended a file. The constructor
 * encodes a tiny silent APE stream, puts the caller's bytes behind it and opens a decoder on the
 * two through the Read, Seek and Tell callbacks, which share position_. The tag store is taken
 * from that decoder and is used only while it lives. IsApeKey uses such a tag with nothing after
 * the stream to try out a key.
 */
#include "tags/MemoryTag.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "Text.h"
#include "ape/encode/ApeEncoder.h"

namespace audiodec::cli {
namespace {

std::vector<uint8_t> SilentStream() {
    // One 16-bit mono sample of silence. The input is fixed, so any refusal other than short
    // memory is a programming error and is thrown as logic_error.
    const uint8_t block[2] = {0, 0};
    ApeEncodeOptions options;
    options.blocksPerFrame = 1;
    std::vector<uint8_t> stream;
    const int result = EncodeApe(block, sizeof block, 44100, 16, 1, options, &stream);
    if (result == ERR_OUT_OF_MEMORY) {
        throw std::bad_alloc();
    }
    if (result != ERR_SUCCESS) {
        throw std::logic_error("the encoder refuses a silent block");
    }
    // An end shorter than an ID3v1 tag (128 bytes) or an APE footer (32) is read with the
    // stream's last bytes: they must not begin "TAG" or "APETAGEX" there.
    const auto holds = [&stream](size_t last, uint8_t byte) {
        // The min keeps the start inside a stream shorter than the range asked for.
        const size_t from = stream.size() - std::min(stream.size(), last);
        return std::find(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end(), byte) !=
               stream.end();
    };
    // Stricter than needed, as a single 'T' or 'A' is enough to fail. With 20 end bytes, for
    // example, a read of the last 128 takes 108 from the stream, so a chance "TAG" there could
    // pass for a tag.
    if (holds(128, 'T') || holds(32, 'A')) {
        throw std::logic_error("the silent stream ends in bytes a tag could begin with");
    }
    return stream;
}

}  // namespace

MemoryTag::MemoryTag(const uint8_t* end, size_t endBytes)
    : stream_(SilentStream()), end_(end), endBytes_(static_cast<int64_t>(endBytes)) {
    decoder_ = ApeDecoderNew();
    if (decoder_ == nullptr) {
        throw std::bad_alloc();
    }
    const AudiodecIo io{&MemoryTag::Read, &MemoryTag::Seek, &MemoryTag::Tell};
    // The decoder keeps this as the user pointer of its callbacks, so the object must stay where
    // it is; that is why copying is deleted.
    if (!ApeDecoderSetupIo(decoder_, &io, this) || (tag_ = ApeDecoderGetTag(decoder_)) == nullptr) {
        // The error has to be read before the decoder is deleted. The deletion is done by hand
        // because the destructor does not run when the constructor throws.
        const int cause = ApeDecoderGetError(decoder_);
        ApeDecoderDelete(decoder_);
        if (cause == AUDIODEC_E_NO_MEMORY) {
            throw std::bad_alloc();
        }
        throw std::logic_error(std::string("the library refuses the encoder's stream: ") +
                               AudiodecErrorText(cause));
    }
}

MemoryTag::~MemoryTag() {
    ApeDecoderDelete(decoder_);
}

// Tries the key by really setting a one-byte field, so the library's own rules decide. Short
// memory is thrown, since it says nothing about the key.
bool MemoryTag::TakesKey(const std::string& key) {
    if (key.find('\0') != std::string::npos) {
        return false;  // the exports' names end at their first zero
    }
    const std::u16string name = ToUtf16(key);
    const int set = ApeDecoderTagSetFieldText(tag_, name.c_str(), "x", 1);
    if (set == AUDIODEC_E_NO_MEMORY) {
        throw std::bad_alloc();
    }
    if (set != 0) {
        return false;
    }
    // The empty value takes the trial field out again.
    ApeDecoderTagSetFieldText(tag_, name.c_str(), "", 0);
    return true;
}

int64_t MemoryTag::Read(void* user, void* buffer, int64_t bytes) {
    auto* self = static_cast<MemoryTag*>(user);
    auto* out = static_cast<uint8_t*>(buffer);
    const auto streamBytes = static_cast<int64_t>(self->stream_.size());
    int64_t done = 0;
    // Takes at most two passes, one for each part. With a stream of 100 bytes, 15 end bytes and
    // position 90, a read of 30 copies 10, then 15, and returns 25.
    while (done < bytes && self->position_ < streamBytes + self->endBytes_) {
        const int64_t at = self->position_;
        const bool inStream = at < streamBytes;
        const uint8_t* from =
            inStream ? self->stream_.data() + at : self->end_ + (at - streamBytes);
        const int64_t piece = std::min(
            bytes - done, inStream ? streamBytes - at : streamBytes + self->endBytes_ - at);
        std::memcpy(out + done, from, static_cast<size_t>(piece));
        done += piece;
        self->position_ += piece;
    }
    return done;
}

// As on a file: a position past the end reads nothing.
int MemoryTag::Seek(void* user, int64_t offset, int origin) {
    auto* self = static_cast<MemoryTag*>(user);
    const int64_t total = static_cast<int64_t>(self->stream_.size()) + self->endBytes_;
    if (origin < 0 || origin > 2) {
        return -1;
    }
    const int64_t base = origin == 0 ? 0 : origin == 1 ? self->position_ : total;
    // base is never negative, so neither -base nor INT64_MAX - base can overflow, and the new
    // position cannot fall below zero.
    if (offset < -base || offset > INT64_MAX - base) {
        return -1;
    }
    self->position_ = base + offset;
    return 0;
}

int64_t MemoryTag::Tell(void* user) {
    return static_cast<MemoryTag*>(user)->position_;
}

bool IsApeKey(const std::string& key) {
    MemoryTag tag;
    return tag.TakesKey(key);
}

}  // namespace audiodec::cli
