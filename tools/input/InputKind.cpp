#include "input/InputKind.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace audiodec::cli {
namespace {

// An ID3v2 tag in front of a FLAC stream is looked through up to this size.
constexpr size_t kMostId3Bytes = size_t{16} << 20;

}  // namespace

InputKind ClassifyEncoderInput(FdByteStream* source, bool* failed) {
    std::vector<uint8_t> head;
    *failed = !source->Peek(12, &head);
    if (*failed || head.size() < 4) {
        return InputKind::kUnknown;
    }
    const auto starts = [&head](const char* magic, size_t at = 0) {
        return head.size() >= at + 4 && std::memcmp(head.data() + at, magic, 4) == 0;
    };
    if (((starts("RIFF") || starts("RF64") || starts("BW64")) && starts("WAVE", 8)) ||
        starts("riff")) {
        return InputKind::kWav;  // the reader tells a Wave64 file from anything else
    }
    if (starts("fLaC")) {
        return InputKind::kFlac;
    }
    if (head.size() >= 10 && std::memcmp(head.data(), "ID3", 3) == 0) {
        // libFLAC skips an ID3v2 tag in front of the stream; look behind it.
        const size_t size =
            (size_t{head[6]} << 21) | (size_t{head[7]} << 14) | (size_t{head[8]} << 7) | head[9];
        const size_t behind = 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
        if (size <= kMostId3Bytes && source->Peek(behind + 4, &head)) {
            return starts("fLaC", behind) ? InputKind::kFlac : InputKind::kUnknown;
        }
        *failed = head.size() < behind;
    }
    return InputKind::kUnknown;
}

}  // namespace audiodec::cli
