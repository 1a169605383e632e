#include "ape/info/CAPEHeaderReader.h"

#include <algorithm>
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

// Moves by a stored length minus what was read.
void SkipRest(CIO* io, int64_t storedLength, uint32_t bytesRead) {
    const int64_t distance = storedLength - static_cast<int64_t>(bytesRead);
    if (distance != 0) {
        io->Seek(distance, SEEK_FROM_CURRENT);
    }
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

// `length` bytes of header data from the current position. With the file's size known, a length
// the file cannot hold is refused and a file ending early leaves zeros; without it (a pipe) the
// buffer grows only with the bytes that arrive, and an input ending early is refused. So what a
// header claims never becomes a larger allocation than the input itself.
ErrorCode ReadHeaderBytes(CIO* io, int64_t fileLength, uint64_t length,
                          std::unique_ptr<uint8_t[]>* out) {
    if (fileLength >= 0) {
        if (length > static_cast<uint64_t>(fileLength)) {
            return ERR_DAMAGED;
        }
        auto buffer = ZeroedBuffer<uint8_t>(static_cast<size_t>(length));
        if (!buffer) {
            return ERR_OUT_OF_MEMORY;
        }
        for (uint64_t done = 0; done < length;) {
            const auto chunk = static_cast<uint32_t>(
                std::min<uint64_t>(length - done, std::numeric_limits<uint32_t>::max()));
            const uint32_t got = ReadInto(io, buffer.get() + done, chunk);
            if (got < chunk) {
                break;
            }
            done += got;
        }
        *out = std::move(buffer);
        return ERR_SUCCESS;
    }
    try {
        std::vector<uint8_t> bytes;
        while (bytes.size() < length) {
            const size_t before = bytes.size();
            const auto chunk = static_cast<uint32_t>(
                std::min<uint64_t>(length - before, CAPEHeaderReader::kSearchBlock));
            bytes.resize(before + chunk);
            const uint32_t got = ReadInto(io, bytes.data() + before, chunk);
            bytes.resize(before + got);
            if (got == 0) {
                return ERR_DAMAGED;
            }
        }
        auto buffer = ZeroedBuffer<uint8_t>(bytes.size());
        if (!buffer) {
            return ERR_OUT_OF_MEMORY;
        }
        std::copy(bytes.begin(), bytes.end(), buffer.get());
        *out = std::move(buffer);
        return ERR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
}

// The seek table: one little-endian word per frame, counted from the stream's start. A file of
// 4 GiB and more stores only the low 32 bits, so each entry is taken as the step from the one
// before (frames are far smaller than 2 GiB) wherever that lands inside the file (`limit`, the
// largest offset the file can hold); anything else (a damaged entry) keeps its stored value in
// the previous entry's 4 GiB span, as in a smaller file.
ErrorCode LoadSeekTable(CIO* io, APEStreamInfo* info, uint32_t entries, int64_t limit) {
    std::unique_ptr<uint8_t[]> raw;
    const ErrorCode read = ReadHeaderBytes(io, info->fileLength, uint64_t{entries} * 4, &raw);
    if (read != ERR_SUCCESS) {
        return read;
    }
    auto table = ZeroedBuffer<int64_t>(entries);
    if (!table) {
        return ERR_OUT_OF_MEMORY;
    }
    uint32_t previous = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t stored = LoadLE32(raw.get() + static_cast<size_t>(i) * 4);
        if (i == 0) {
            table[i] = stored;
        } else {
            const auto step = static_cast<int32_t>(stored - previous);
            const int64_t next = table[i - 1] + step;
            const int64_t span = table[i - 1] & ~int64_t{0xFFFFFFFF};
            table[i] = step >= 0 && next <= limit ? next : span + stored;
        }
        previous = stored;
    }
    info->frameOffsets = std::move(table);
    info->seekEntryCount = static_cast<int32_t>(std::min<uint32_t>(entries, INT32_MAX));
    return ERR_SUCCESS;
}

// A WAV trailer the file cannot hold behind its headers belongs to a damaged descriptor: it is
// dropped (the audio still decodes) instead of being reported, copied or allocated.
void BoundTrailer(APEStreamInfo* info) {
    const auto claimed = static_cast<uint32_t>(info->wavTrailerLength);
    if (claimed > static_cast<uint32_t>(INT32_MAX) ||
        (info->fileLength >= 0 && int64_t{claimed} > info->fileLength - info->headerEnd)) {
        info->wavTrailerLength = 0;
    }
}

}  // namespace

int CAPEHeaderReader::Fail(ErrorCode cause) {
    cause_ = cause;
    return -1;
}

int64_t CAPEHeaderReader::SkipId3Padding(int64_t start) {
    io_->Seek(start, SEEK_FROM_START);
    std::vector<uint8_t> block(kSearchBlock);
    for (;;) {
        bool failed = false;
        const uint32_t got = ReadInto(io_, block.data(), kSearchBlock, &failed);
        for (uint32_t i = 0; i < got; ++i) {
            if (block[i] != 0) {
                return start + i;
            }
        }
        start += got;
        if (failed || got < kSearchBlock) {
            return start;  // the file ended inside the padding
        }
    }
}

int64_t CAPEHeaderReader::LocateMagic(bool positionAfter) {
    if (io_ == nullptr) {
        return -1;
    }
    const int64_t entry = io_->GetPosition();
    io_->Seek(0, SEEK_FROM_START);
    uint8_t id3[10] = {};
    ReadInto(io_, id3, sizeof id3);

    int64_t start = 0;
    if (id3[0] == 'I' && id3[1] == 'D' && id3[2] == '3') {
        const int64_t size = ((id3[6] & 0x7F) << 21) | ((id3[7] & 0x7F) << 14) |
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
    int64_t result = -1;
    int64_t candidate = start;
    const int64_t lastCandidate = start + kSearchWindow;
    uint32_t have = 4;
    bool failed = false;
    for (;;) {
        uint32_t i = 0;
        for (; i + 4 <= have && candidate <= lastCandidate; ++i, ++candidate) {
            if (LoadLE32(block.data() + i) == APE_MAGIC) {
                result = candidate;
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
        cause_ = ERR_NO_INPUT;
        return ERR_NO_INPUT;
    }
    cause_ = ERR_SUCCESS;
    // Nothing from an earlier analysis may survive into this one.
    *info = APEStreamInfo{};
    info->streamOffset = LocateMagic(true);
    if (info->streamOffset < 0) {
        return Fail(ERR_BAD_INPUT_FILE);
    }
    uint8_t start[6] = {};
    if (ReadInto(io_, start, sizeof start) < sizeof start || LoadLE32(start) != APE_MAGIC) {
        return Fail(ERR_DAMAGED);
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
        return Fail(ERR_OUT_OF_MEMORY);
    }
    io_->Seek(info->streamOffset, SEEK_FROM_START);
    const uint32_t descriptorRead = ReadInto(io_, descriptor.get(), APE_DESCRIPTOR_BYTES);
    const uint8_t* d = descriptor.get();
    const uint32_t descriptorLength = LoadLE32(d + 8);
    const uint32_t headerLength = LoadLE32(d + 12);
    const uint32_t seekTableLength = LoadLE32(d + 16);
    const uint32_t wavHeaderLength = LoadLE32(d + 20);
    const uint32_t frameDataHigh = LoadLE32(d + 28);
    const int32_t wavTrailerLength = static_cast<int32_t>(LoadLE32(d + 32));
    // Lengths are bounded by the file before the reader moves by them.
    if (info->fileLength >= 0 &&
        (descriptorLength > info->fileLength || headerLength > info->fileLength)) {
        return Fail(ERR_DAMAGED);
    }
    SkipRest(io_, descriptorLength, descriptorRead);

    uint8_t header[APE_HEADER_BYTES] = {};
    const uint32_t headerRead = ReadInto(io_, header, sizeof header);
    SkipRest(io_, headerLength, headerRead);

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
    const bool generated =
        (static_cast<uint32_t>(info->formatFlags) & FORMAT_GENERATE_WAV_HEADER) != 0;
    if (!generated) {
        info->wavHeaderLength = static_cast<int32_t>(wavHeaderLength);
    }
    info->headerEnd = info->streamOffset + descriptorLength + headerLength + seekTableLength +
                      (generated ? 0 : int64_t{wavHeaderLength});
    info->frameDataLength =
        frameDataHigh > INT32_MAX
            ? -1
            : static_cast<int64_t>((uint64_t{frameDataHigh} << 32) | LoadLE32(d + 24));
    FillDerivedValues(info);
    info->descriptorCopy = std::move(descriptor);

    int64_t limit = 0xFFFFFFFF;
    if (info->fileLength >= 0) {
        limit = info->fileLength - info->streamOffset;
    } else if (info->frameDataLength > 0) {
        limit = info->headerEnd + info->frameDataLength - info->streamOffset;
    }
    ErrorCode loaded = LoadSeekTable(io_, info, seekTableLength >> 2, limit);
    if (loaded == ERR_SUCCESS && !generated) {
        loaded = ReadHeaderBytes(io_, info->fileLength, wavHeaderLength, &info->storedWavHeader);
    }
    return loaded == ERR_SUCCESS ? 0 : Fail(loaded);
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
        return Fail(ERR_DAMAGED);
    }
    const uint32_t flags = LoadLE16(h + 8);
    int64_t headerBytes = APE_LEGACY_HEADER_BYTES;
    if ((flags & FORMAT_HAS_EXTRA_WORD) != 0) {
        uint8_t ignored[4];
        ReadInto(io_, ignored, sizeof ignored);
        headerBytes += 4;
    }
    uint32_t seekEntries = static_cast<uint32_t>(frameCount);
    if ((flags & FORMAT_HAS_SEEK_ENTRY_COUNT) != 0) {
        uint8_t count[4] = {};
        ReadInto(io_, count, sizeof count);
        seekEntries = LoadLE32(count);
        headerBytes += 4;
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
    const uint32_t wavHeaderLength = generated ? 0 : LoadLE32(h + 16);
    if (!generated) {
        info->wavHeaderLength = static_cast<int32_t>(wavHeaderLength);
    }
    info->blocksPerFrame = LegacyBlocksPerFrame(info->fileVersion, info->compressionLevel);
    if ((flags & FORMAT_8_BIT) != 0) {
        info->bitsPerSample = 8;
    } else if ((flags & FORMAT_24_BIT) != 0) {
        info->bitsPerSample = 24;
    } else {
        info->bitsPerSample = 16;
    }
    const bool bitTable = info->fileVersion <= 3800;
    info->headerEnd = info->streamOffset + headerBytes + wavHeaderLength +
                      int64_t{seekEntries} * (bitTable ? 5 : 4);
    FillDerivedValues(info);

    ErrorCode loaded = ERR_SUCCESS;
    if (!generated) {
        loaded = ReadHeaderBytes(io_, info->fileLength, wavHeaderLength, &info->storedWavHeader);
    }
    const int64_t limit =
        info->fileLength >= 0 ? info->fileLength - info->streamOffset : int64_t{0xFFFFFFFF};
    if (loaded == ERR_SUCCESS) {
        loaded = LoadSeekTable(io_, info, seekEntries, limit);
    }
    if (loaded == ERR_SUCCESS && bitTable) {
        loaded = ReadHeaderBytes(io_, info->fileLength, seekEntries, &info->frameBitOffsets);
    }
    return loaded == ERR_SUCCESS ? 0 : Fail(loaded);
}

void CAPEHeaderReader::FillDerivedValues(APEStreamInfo* info) {
    BoundTrailer(info);
    info->bytesPerSample = info->bitsPerSample / 8;
    info->blockAlign = WrapMul(info->bytesPerSample, info->channelCount);
    // Block counts and byte lengths are 64-bit: the stored counts are 32-bit, their products are
    // not. A product of two 32-bit values always fits; lengths of a nonsense header wrap (the
    // decoder refuses such a header).
    info->blockCount =
        info->frameCount == 0
            ? 0
            : (int64_t{info->frameCount} - 1) * info->blocksPerFrame + info->lastFrameBlocks;
    if ((static_cast<uint32_t>(info->formatFlags) & FORMAT_GENERATE_WAV_HEADER) != 0) {
        info->wavHeaderLength = GENERATED_WAV_HEADER_BYTES;
    }
    info->pcmDataLength = static_cast<int64_t>(static_cast<uint64_t>(info->blockCount) *
                                               static_cast<uint64_t>(info->blockAlign));
    info->wavFileLength = static_cast<int64_t>(static_cast<uint64_t>(info->pcmDataLength) +
                                               static_cast<uint32_t>(info->wavHeaderLength) +
                                               static_cast<uint32_t>(info->wavTrailerLength));
    info->durationMs =
        info->sampleRate == 0
            ? 0
            : TruncateToInt32(static_cast<double>(info->blockCount) * 1000.0 / info->sampleRate);
    info->averageKbps =
        info->durationMs > 0 && info->fileLength >= 0
            ? TruncateToInt32(static_cast<double>(info->fileLength) * 8.0 / info->durationMs)
            : 0;
    info->pcmKbps = WrapMul(WrapMul(info->blockAlign, info->sampleRate), 8) / 1000;
}

}  // namespace audiodec
