#include "api/FormatDetector.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ape/info/ApeProbe.h"
#include "mp3/MpegProbe.h"
#include "ogg/OggProbe.h"

namespace audiodec {

namespace {

// Reads up to `bytes` from `offset`: the bytes read, or -1 on a failed read.
int64_t ReadAt(ByteSource* source, int64_t offset, uint8_t* buffer, size_t bytes) {
    if (source->Seek(offset, 0) != offset) {
        return 0;  // beyond what the source holds
    }
    return source->Read(buffer, static_cast<int64_t>(bytes));
}

// The audio behind an ID3v2 tag (cover art can make it large) gets a window of its own, from
// past the padding of zeros some taggers leave, as the APE header reader skips it: the bytes
// now in `head`, or -1 on a failed read.
int64_t ReadBehindTag(ByteSource* source, size_t tagBytes, std::vector<uint8_t>* head) {
    const int64_t got = ReadAt(source, static_cast<int64_t>(tagBytes), head->data(), head->size());
    if (got < 0) {
        return -1;
    }
    auto size = static_cast<size_t>(got);
    size_t zeros = 0;
    while (zeros < size && (*head)[zeros] == 0) {
        ++zeros;
    }
    if (zeros > 0 && zeros < size) {
        std::memmove(head->data(), head->data() + zeros, size - zeros);
        size -= zeros;
    }
    return static_cast<int64_t>(size);
}

}  // namespace

FormatDetector::Kind FormatDetector::Detect(ByteSource* source, ErrorCode* error) {
    *error = ERR_SUCCESS;
    std::vector<uint8_t> head(MpegProbe::kWindow);
    int64_t got = ReadAt(source, 0, head.data(), head.size());
    if (got < 0) {
        *error = source->ReadError() != ERR_SUCCESS ? source->ReadError() : ERR_READ_FAILED;
        return Kind::None;
    }
    auto size = static_cast<size_t>(got);
    if (OggProbe::IsVorbis(head.data(), size)) {
        return Kind::Ogg;
    }
    if (OggProbe::IsOgg(head.data(), size)) {
        return Kind::None;  // Ogg of another codec
    }
    if (const size_t tagBytes = MpegProbe::Id3v2Length(head.data(), size); tagBytes > 0) {
        got = ReadBehindTag(source, tagBytes, &head);
        if (got < 0) {
            *error = ERR_READ_FAILED;
            return Kind::None;
        }
        size = static_cast<size_t>(got);
    }
    const bool wholeInput = size < head.size();
    if (ApeProbe::IsHeader(head.data(), size) || ApeProbe::StartsAsApe(head.data(), size)) {
        return Kind::Ape;
    }
    if (MpegProbe::FramesAt(head.data(), size, 0, wholeInput)) {
        return Kind::Mp3;
    }
    if (ApeProbe::HeaderAfterOtherBytes(source)) {
        return Kind::Ape;
    }
    // MPEG frames after junk, which the MP3 decoder skips.
    for (size_t at = 0; at + 4 <= size; ++at) {
        if (MpegProbe::FramesAt(head.data(), size, at, wholeInput)) {
            return Kind::Mp3;
        }
    }
    return Kind::None;
}

int64_t FormatDetector::BytesNeeded(const uint8_t* bytes, size_t size) {
    // An ID3v2 tag's header not yet whole: the rest of its header first.
    if (size > 0 && size < 10 && std::memcmp(bytes, "ID3", std::min<size_t>(size, 3)) == 0) {
        return 10;
    }
    size_t needed = size;
    size_t audioStart = MpegProbe::Id3v2Length(bytes, size);
    if (audioStart > 0) {
        // The tag, and the window behind it that detection by path examines.
        needed = std::max(needed, audioStart + MpegProbe::kWindow);
    }
    while (audioStart < size && bytes[audioStart] == 0) {
        ++audioStart;
    }
    needed = std::max(needed, MpegProbe::BytesToNextFrame(bytes, size, audioStart));
    needed = std::max(needed, ApeProbe::BytesToHeader(bytes, size));
    return static_cast<int64_t>(needed);
}

}  // namespace audiodec
