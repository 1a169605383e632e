#include "ape/info/CAPEHeaderReader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "ape/format/ApeConstants.h"
#include "ape/format/ByteOrder.h"
#include "ape/format/WrapArithmetic.h"
#include "io/ErrorCodes.h"

namespace audiodec {

namespace {

// Bytes delivered, never more than asked; failed (when given) tells whether the read failed.
uint32_t ReadInto(CIO* io, void* buffer, uint32_t bytes, bool* failed = nullptr) {
    uint32_t got = 0;
    const int result = io->Read(buffer, bytes, &got);
    if (failed != nullptr) {
        *failed = result != 0;
    }
    return got > bytes ? bytes : got;
}

// Floating-point results brought into the 32-bit range without undefined conversions.
int32_t TruncateToInt32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 2147483647.0) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= -2147483648.0) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// Seeks by a stored length minus what was read; false when the distance is not a 32-bit value.
bool SkipRest(CIO* io, int64_t storedLength, uint32_t bytesRead) {
    const int64_t distance = storedLength - static_cast<int64_t>(bytesRead);
    if (distance < std::numeric_limits<int32_t>::min() ||
        distance > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    if (distance != 0) {
        io->Seek(static_cast<int32_t>(distance), SEEK_FROM_CURRENT);
    }
    return true;
}

// A buffer the header asks for must fit in the file: anything larger is a damaged or hostile
// header, and must not become a huge allocation.
bool FitsInFile(uint64_t bytes, int32_t fileLength) {
    return fileLength >= 0 && bytes <= static_cast<uint64_t>(fileLength);
}

// Null when memory runs out: a failed analysis, not an exception.
template <typename T>
std::unique_ptr<T[]> ZeroedBuffer(size_t count) {
    try {
        return std::make_unique<T[]>(count);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The seek table: one little-endian word per frame, zeros where the file ends early.
bool LoadSeekTable(CIO* io, APEStreamInfo* info, uint32_t entries) {
    const uint64_t bytes = uint64_t{entries} * 4;
    if (bytes > std::numeric_limits<uint32_t>::max() || !FitsInFile(bytes, info->fileLength)) {
        return false;
    }
    auto table = ZeroedBuffer<uint32_t>(entries);
    if (!table) {
        return false;
    }
    ReadInto(io, table.get(), static_cast<uint32_t>(bytes));
    for (uint32_t i = 0; i < entries; ++i) {
        table[i] = LoadLE32(reinterpret_cast<const uint8_t*>(&table[i]));
    }
    info->frameOffsets = std::move(table);
    info->seekEntryCount = static_cast<int32_t>(entries);
    return true;
}

bool LoadBytes(CIO* io, int32_t fileLength, int64_t length, std::unique_ptr<uint8_t[]>* out) {
    if (length < 0 || !FitsInFile(static_cast<uint64_t>(length), fileLength)) {
        return false;
    }
    auto buffer = ZeroedBuffer<uint8_t>(static_cast<size_t>(length));
    if (!buffer) {
        return false;
    }
    ReadInto(io, buffer.get(), static_cast<uint32_t>(length));
    *out = std::move(buffer);
    return true;
}

}  // namespace

int32_t CAPEHeaderReader::SkipId3Padding(int32_t start) {
    io_->Seek(start, SEEK_FROM_START);
    std::vector<uint8_t> block(kSearchBlock);
    for (;;) {
        bool failed = false;
        const uint32_t got = ReadInto(io_, block.data(), kSearchBlock, &failed);
        for (uint32_t i = 0; i < got; ++i) {
            if (block[i] != 0) {
                return WrapAdd(start, static_cast<int32_t>(i));
            }
        }
        start = WrapAdd(start, static_cast<int32_t>(got));
        if (failed || got < kSearchBlock) {
            return start;  // the file ended inside the padding
        }
    }
}

int CAPEHeaderReader::LocateMagic(bool positionAfter) {
    if (io_ == nullptr) {
        return -1;
    }
    const int entry = io_->GetPosition();
    io_->Seek(0, SEEK_FROM_START);
    uint8_t id3[10] = {};
    ReadInto(io_, id3, sizeof id3);

    int32_t start = 0;
    if (id3[0] == 'I' && id3[1] == 'D' && id3[2] == '3') {
        const int32_t size = ((id3[6] & 0x7F) << 21) | ((id3[7] & 0x7F) << 14) |
                             ((id3[8] & 0x7F) << 7) | (id3[9] & 0x7F);
        if ((id3[5] & 0x10) != 0) {
            start = size + 20;
        } else {
            start = SkipId3Padding(size + 10);
        }
    }

    // The window of four bytes at the search start must be complete; on a short read the file
    // stays where the read left it.
    io_->Seek(start, SEEK_FROM_START);
    std::vector<uint8_t> block(kSearchBlock + 3);
    if (ReadInto(io_, block.data(), 4) < 4) {
        return -1;
    }

    // Candidates are start .. start + window; each needs its four bytes inside the file. The
    // buffer keeps the last three bytes of one block in front of the next.
    int32_t result = -1;
    int64_t candidate = start;
    const int64_t lastCandidate = int64_t{start} + kSearchWindow;
    uint32_t have = 4;
    bool failed = false;
    for (;;) {
        uint32_t i = 0;
        for (; i + 4 <= have && candidate <= lastCandidate; ++i, ++candidate) {
            if (LoadLE32(block.data() + i) == APE_MAGIC) {
                result = static_cast<int32_t>(candidate);
                break;
            }
        }
        if (result >= 0 || candidate > lastCandidate || failed) {
            break;
        }
        // Keep the unmatched tail (fewer than four bytes) and read the next block behind it.
        const uint32_t keep = have - i;
        std::memmove(block.data(), block.data() + i, keep);
        const int64_t stillNeeded = lastCandidate + 3 - (candidate + keep) + 1;
        const uint32_t want = static_cast<uint32_t>(
            stillNeeded < int64_t{kSearchBlock} ? stillNeeded : int64_t{kSearchBlock});
        const uint32_t got = ReadInto(io_, block.data() + keep, want, &failed);
        if (got == 0) {
            break;
        }
        have = keep + got;
    }

    if (positionAfter && result >= 0) {
        io_->Seek(result, SEEK_FROM_START);
    } else {
        io_->Seek(entry, SEEK_FROM_START);
    }
    return result;
}

int CAPEHeaderReader::ReadStreamInfo(APEStreamInfo* info) {
    if (io_ == nullptr || info == nullptr) {
        return ERR_NO_INPUT;
    }
    // Nothing from an earlier analysis may survive into this one.
    *info = APEStreamInfo{};
    info->streamOffset = LocateMagic(true);
    if (info->streamOffset < 0) {
        return -1;
    }
    uint8_t start[6] = {};
    if (ReadInto(io_, start, sizeof start) < sizeof start || LoadLE32(start) != APE_MAGIC) {
        return -1;
    }
    if (LoadLE16(start + 4) < APE_FIRST_DESCRIPTOR_VERSION) {
        return ParseLegacyLayout(info);
    }
    return ParseCurrentLayout(info);
}

int CAPEHeaderReader::ParseCurrentLayout(APEStreamInfo* info) {
    if (io_ == nullptr || info == nullptr) {
        return ERR_NO_INPUT;
    }
    info->fileLength = io_->GetSize();
    auto descriptor = ZeroedBuffer<uint8_t>(APE_DESCRIPTOR_BYTES);
    if (!descriptor) {
        return -1;
    }
    io_->Seek(info->streamOffset, SEEK_FROM_START);
    const uint32_t descriptorRead = ReadInto(io_, descriptor.get(), APE_DESCRIPTOR_BYTES);
    const uint8_t* d = descriptor.get();
    const int32_t descriptorLength = static_cast<int32_t>(LoadLE32(d + 8));
    const int32_t headerLength = static_cast<int32_t>(LoadLE32(d + 12));
    const uint32_t seekTableLength = LoadLE32(d + 16);
    const int32_t wavHeaderLength = static_cast<int32_t>(LoadLE32(d + 20));
    const int32_t wavTrailerLength = static_cast<int32_t>(LoadLE32(d + 32));
    if (!SkipRest(io_, descriptorLength, descriptorRead)) {
        return -1;
    }

    uint8_t header[APE_HEADER_BYTES] = {};
    const uint32_t headerRead = ReadInto(io_, header, sizeof header);
    if (!SkipRest(io_, headerLength, headerRead)) {
        return -1;
    }

    info->fileVersion = LoadLE16(d + 4);
    info->compressionLevel = LoadLE16(header + 0);
    info->formatFlags = LoadLE16(header + 2);
    info->blocksPerFrame = static_cast<int32_t>(LoadLE32(header + 4));
    info->lastFrameBlocks = static_cast<int32_t>(LoadLE32(header + 8));
    info->frameCount = static_cast<int32_t>(LoadLE32(header + 12));
    info->bitsPerSample = LoadLE16(header + 16);
    info->channelCount = LoadLE16(header + 18);
    info->sampleRate = static_cast<int32_t>(LoadLE32(header + 20));
    info->wavTrailerLength = wavTrailerLength;
    const bool generated = (info->formatFlags & FORMAT_GENERATE_WAV_HEADER) != 0;
    if (!generated) {
        info->wavHeaderLength = wavHeaderLength;
    }
    FillDerivedValues(info);
    info->descriptorCopy = std::move(descriptor);

    if (!LoadSeekTable(io_, info, seekTableLength >> 2)) {
        return -1;
    }
    if (!generated &&
        !LoadBytes(io_, info->fileLength, info->wavHeaderLength, &info->storedWavHeader)) {
        return -1;
    }
    return 0;
}

int CAPEHeaderReader::ParseLegacyLayout(APEStreamInfo* info) {
    if (io_ == nullptr || info == nullptr) {
        return ERR_NO_INPUT;
    }
    info->fileLength = io_->GetSize();
    io_->Seek(info->streamOffset, SEEK_FROM_START);
    uint8_t h[APE_LEGACY_HEADER_BYTES] = {};
    ReadInto(io_, h, sizeof h);
    const int32_t frameCount = static_cast<int32_t>(LoadLE32(h + 24));
    if (frameCount == 0) {
        return -1;
    }
    const uint32_t flags = LoadLE16(h + 8);
    if ((flags & FORMAT_HAS_EXTRA_WORD) != 0) {
        uint8_t ignored[4];
        ReadInto(io_, ignored, sizeof ignored);
    }
    uint32_t seekEntries = static_cast<uint32_t>(frameCount);
    if ((flags & FORMAT_HAS_SEEK_ENTRY_COUNT) != 0) {
        uint8_t count[4] = {};
        ReadInto(io_, count, sizeof count);
        seekEntries = LoadLE32(count);
    }

    info->fileVersion = LoadLE16(h + 4);
    info->compressionLevel = LoadLE16(h + 6);
    info->formatFlags = static_cast<int32_t>(flags);
    info->channelCount = LoadLE16(h + 10);
    info->sampleRate = static_cast<int32_t>(LoadLE32(h + 12));
    info->wavTrailerLength = static_cast<int32_t>(LoadLE32(h + 20));
    info->frameCount = frameCount;
    info->lastFrameBlocks = static_cast<int32_t>(LoadLE32(h + 28));
    const bool generated = (flags & FORMAT_GENERATE_WAV_HEADER) != 0;
    if (!generated) {
        info->wavHeaderLength = static_cast<int32_t>(LoadLE32(h + 16));
    }
    info->blocksPerFrame = LegacyBlocksPerFrame(info->fileVersion, info->compressionLevel);
    if ((flags & FORMAT_8_BIT) != 0) {
        info->bitsPerSample = 8;
    } else if ((flags & FORMAT_24_BIT) != 0) {
        info->bitsPerSample = 24;
    } else {
        info->bitsPerSample = 16;
    }
    FillDerivedValues(info);

    if (!generated &&
        !LoadBytes(io_, info->fileLength, info->wavHeaderLength, &info->storedWavHeader)) {
        return -1;
    }
    if (!LoadSeekTable(io_, info, seekEntries)) {
        return -1;
    }
    if (info->fileVersion <= 3800 &&
        !LoadBytes(io_, info->fileLength, seekEntries, &info->frameBitOffsets)) {
        return -1;
    }
    return 0;
}

void CAPEHeaderReader::FillDerivedValues(APEStreamInfo* info) {
    info->bytesPerSample = info->bitsPerSample / 8;
    info->blockAlign = WrapMul(info->bytesPerSample, info->channelCount);
    info->blockCount = info->frameCount == 0
                           ? 0
                           : WrapAdd(WrapMul(WrapSub(info->frameCount, 1), info->blocksPerFrame),
                                     info->lastFrameBlocks);
    if ((info->formatFlags & FORMAT_GENERATE_WAV_HEADER) != 0) {
        info->wavHeaderLength = GENERATED_WAV_HEADER_BYTES;
    }
    info->pcmDataLength = WrapMul(info->blockAlign, info->blockCount);
    info->wavFileLength =
        WrapAdd(WrapAdd(info->pcmDataLength, info->wavHeaderLength), info->wavTrailerLength);
    info->durationMs =
        info->sampleRate == 0 ? 0 : TruncateToInt32(info->blockCount * 1000.0 / info->sampleRate);
    info->averageKbps =
        info->durationMs > 0 ? TruncateToInt32(info->fileLength * 8.0 / info->durationMs) : 0;
    info->pcmKbps = WrapMul(WrapMul(info->blockAlign, info->sampleRate), 8) / 1000;
}

}  // namespace audiodec
