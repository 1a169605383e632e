/*
 * Tells APE streams from other input by testing the magic, the version and, for the stricter
 * checks, the ranges of a few header fields. The byte-based functions work on a caller's buffer
 * and check its size before reading fields. The source-based one lets the header reader find the
 * magic, then applies the same field test there.
 */
#include "ape/info/ApeProbe.h"

#include <algorithm>

#include "ape/format/ApeConstants.h"
#include "ape/format/ByteOrder.h"
#include "ape/info/CAPEHeaderReader.h"
#include "io/CWinFileIO.h"

namespace audiodec {

namespace {

// Needs six bytes, and sets *version only once the magic matches.
bool KnownVersion(const uint8_t* bytes, size_t size, uint32_t* version) {
    if (size < 4 + 2 || LoadLE32(bytes) != APE_MAGIC) {
        return false;
    }
    *version = LoadLE16(bytes + 4);
    return *version >= 1000 && *version <= 9999;
}

}  // namespace

bool ApeProbe::IsHeader(const uint8_t* bytes, size_t size) {
    uint32_t version = 0;
    if (!KnownVersion(bytes, size, &version)) {
        return false;
    }
    uint32_t level = 0;
    uint32_t channels = 0;
    uint32_t rate = 0;
    // The version picks the layout: descriptor plus header block, or one 32-byte header with its
    // fields at other offsets.
    if (version >= APE_FIRST_DESCRIPTOR_VERSION) {
        if (size < APE_DESCRIPTOR_BYTES) {
            return false;
        }
        const uint32_t descriptorBytes = LoadLE32(bytes + 8);
        const uint32_t headerBytes = LoadLE32(bytes + 12);
        // The subtraction cannot wrap, as size is at least 52 here. With 76 bytes, a descriptor of
        // 52 just leaves room for the 24 header bytes read below.
        if (descriptorBytes < APE_DESCRIPTOR_BYTES || headerBytes < APE_HEADER_BYTES ||
            descriptorBytes > size - APE_HEADER_BYTES) {
            return false;
        }
        const uint8_t* header = bytes + descriptorBytes;
        level = LoadLE16(header);
        const uint32_t bits = LoadLE16(header + 16);
        channels = LoadLE16(header + 18);
        rate = LoadLE32(header + 20);
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
            return false;
        }
    } else {
        if (size < APE_LEGACY_HEADER_BYTES) {
            return false;
        }
        level = LoadLE16(bytes + 6);
        channels = LoadLE16(bytes + 10);
        rate = LoadLE32(bytes + 12);
    }
    return level >= 1000 && level <= 5000 && level % 1000 == 0 && channels >= 1 && channels <= 32 &&
           rate >= 1 && rate <= 1536000;
}

bool ApeProbe::StartsAsApe(const uint8_t* bytes, size_t size) {
    uint32_t version = 0;
    return KnownVersion(bytes, size, &version);
}

bool ApeProbe::HeaderAfterOtherBytes(ByteSource* source) {
    CWinFileIO io(source->Clone());
    const int64_t magic = CAPEHeaderReader(&io).LocateMagic(false);
    if (magic < 0 || source->Seek(magic, 0) != magic) {
        return false;
    }
    uint8_t header[kHeaderBytes] = {};
    const int64_t got = source->Read(header, sizeof header);
    // Passes the count actually read, so a short read is judged on real bytes and not on the zero
    // fill.
    return got > 0 && IsHeader(header, static_cast<size_t>(got));
}

size_t ApeProbe::BytesToHeader(const uint8_t* bytes, size_t size) {
    // The extra 4 bytes let a magic starting exactly at kSearchWindow still be tested.
    const size_t searched = std::min(size, kSearchWindow + 4);
    for (size_t at = 0; at + 4 <= searched; ++at) {
        // A magic with all 96 bytes present is passed over. With size 100, one at offset 4 fits,
        // while one at 10 returns 106.
        if (LoadLE32(bytes + at) == APE_MAGIC && at + kHeaderBytes > size) {
            return at + kHeaderBytes;
        }
    }
    return size;
}

}  // namespace audiodec
