#include "platform/CFormatDetector.h"

#include <cstring>
#include <vector>

#include "ape/format/ApeConstants.h"
#include "ape/format/ByteOrder.h"
#include "ape/info/CAPEHeaderReader.h"
#include "platform/CByteSourceIO.h"

namespace audiodec {

namespace {

// Reads up to `bytes` from `offset`: the bytes read, or -1 on a failed read.
int64_t ReadAt(ByteSource* source, int64_t offset, uint8_t* buffer, size_t bytes) {
    if (source->Seek(offset, 0) != offset) {
        return 0;  // beyond what the source holds
    }
    return source->Read(buffer, static_cast<int64_t>(bytes));
}

}  // namespace

size_t CFormatDetector::Id3v2Length(const uint8_t* bytes, size_t size) {
    if (size < 10 || std::memcmp(bytes, "ID3", 3) != 0) {
        return 0;
    }
    size_t body = 0;
    for (int i = 6; i < 10; ++i) {
        if ((bytes[i] & 0x80) != 0) {
            return 0;
        }
        body = (body << 7) | bytes[i];
    }
    const bool footer = (bytes[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

size_t CFormatDetector::MpegFrameLength(const uint8_t* bytes) {
    static constexpr int kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 II, III
    };
    static constexpr int kRates[3] = {44100, 48000, 32000};
    if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) {
        return 0;
    }
    const int version = (bytes[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = 4 - ((bytes[1] >> 1) & 3);
    const int bitrateIndex = bytes[2] >> 4;
    const int rateIndex = (bytes[2] >> 2) & 3;
    // Free-format frames (bit rate index 0) have no length of their own to check.
    if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
        return 0;
    }
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const long bitrate = kBitrates[table][bitrateIndex] * 1000L;
    const long rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const long padding = (bytes[2] >> 1) & 1;
    if (layer == 1) {
        return static_cast<size_t>((12 * bitrate / rate + padding) * 4);
    }
    const long factor = (layer == 3 && !mpeg1) ? 72 : 144;
    return static_cast<size_t>(factor * bitrate / rate + padding);
}

bool CFormatDetector::MpegFramesAt(const uint8_t* bytes, size_t size, size_t at, bool wholeInput) {
    if (at + 4 > size) {
        return false;
    }
    const size_t length = MpegFrameLength(bytes + at);
    if (length == 0) {
        return false;
    }
    const size_t next = at + length;
    if (next + 4 <= size) {
        // The next header must agree on version, layer and rate, as a decoder's sync demands.
        return MpegFrameLength(bytes + next) != 0 &&
               (bytes[next + 1] & 0xFE) == (bytes[at + 1] & 0xFE) &&
               (bytes[next + 2] & 0x0C) == (bytes[at + 2] & 0x0C);
    }
    return wholeInput && next == size;
}

bool CFormatDetector::IsOggVorbis(const uint8_t* bytes, size_t size) {
    // The first page opens the stream and carries the Vorbis identification packet right after
    // its segment table; Opus, FLAC, Speex and the rest name themselves there instead.
    if (size < 27 || std::memcmp(bytes, "OggS", 4) != 0 || (bytes[5] & 0x02) == 0) {
        return false;
    }
    const size_t packet = 27 + size_t{bytes[26]};
    return packet + 7 <= size && std::memcmp(bytes + packet, "\x01vorbis", 7) == 0;
}

bool CFormatDetector::IsApeHeader(const uint8_t* bytes, size_t size) {
    if (size < 4 + 2 || LoadLE32(bytes) != APE_MAGIC) {
        return false;
    }
    const uint32_t version = LoadLE16(bytes + 4);
    if (version < 1000 || version > 9999) {
        return false;
    }
    uint32_t level = 0;
    uint32_t channels = 0;
    uint32_t rate = 0;
    if (version >= APE_FIRST_DESCRIPTOR_VERSION) {
        if (size < APE_DESCRIPTOR_BYTES) {
            return false;
        }
        const uint32_t descriptorBytes = LoadLE32(bytes + 8);
        const uint32_t headerBytes = LoadLE32(bytes + 12);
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

bool CFormatDetector::StartsAsApe(const uint8_t* bytes, size_t size) {
    if (size < 4 + 2 || LoadLE32(bytes) != APE_MAGIC) {
        return false;
    }
    const uint32_t version = LoadLE16(bytes + 4);
    return version >= 1000 && version <= 9999;
}

CFormatDetector::Kind CFormatDetector::Detect(ByteSource* source, ErrorCode* error) {
    *error = ERR_SUCCESS;
    std::vector<uint8_t> head(kMpegWindow);
    int64_t got = ReadAt(source, 0, head.data(), head.size());
    if (got < 0) {
        *error = source->ReadError() != ERR_SUCCESS ? source->ReadError() : ERR_READ_FAILED;
        return Kind::None;
    }
    auto size = static_cast<size_t>(got);
    if (IsOggVorbis(head.data(), size)) {
        return Kind::Ogg;
    }
    if (size >= 4 && std::memcmp(head.data(), "OggS", 4) == 0) {
        return Kind::None;  // Ogg of another codec
    }

    // Behind an ID3v2 tag (cover art can make it large) the audio gets a window of its own.
    int64_t audioStart = static_cast<int64_t>(Id3v2Length(head.data(), size));
    if (audioStart > 0) {
        got = ReadAt(source, audioStart, head.data(), head.size());
        if (got < 0) {
            *error = ERR_READ_FAILED;
            return Kind::None;
        }
        size = static_cast<size_t>(got);
        // The padding of zeros some taggers leave is skipped, as the APE header reader does.
        size_t zeros = 0;
        while (zeros < size && head[zeros] == 0) {
            ++zeros;
        }
        if (zeros > 0 && zeros < size) {
            audioStart += static_cast<int64_t>(zeros);
            std::memmove(head.data(), head.data() + zeros, size - zeros);
            size -= zeros;
        }
    }
    const bool wholeInput = size < head.size();
    if (IsApeHeader(head.data(), size) || StartsAsApe(head.data(), size)) {
        return Kind::Ape;
    }
    if (MpegFramesAt(head.data(), size, 0, wholeInput)) {
        return Kind::Mp3;
    }

    // An APE header after other bytes: the header reader's own search over its window.
    CByteSourceIO io(source);
    source->Seek(0, 0);
    const int64_t magic = CAPEHeaderReader(&io).LocateMagic(false);
    if (magic >= 0) {
        uint8_t header[kApeHeaderBytes] = {};
        const int64_t headerBytes = ReadAt(source, magic, header, sizeof header);
        if (headerBytes > 0 && IsApeHeader(header, static_cast<size_t>(headerBytes))) {
            return Kind::Ape;
        }
    }
    // MPEG frames after junk, which the MP3 decoder skips.
    for (size_t at = 0; at + 4 <= size; ++at) {
        if (MpegFramesAt(head.data(), size, at, wholeInput)) {
            return Kind::Mp3;
        }
    }
    return Kind::None;
}

}  // namespace audiodec
