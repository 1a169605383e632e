#include "ape/info/CAPEInfo.h"

#include <cstring>
#include <limits>
#include <new>

#include "ape/decode/WrapArithmetic.h"
#include "ape/info/CAPEHeaderReader.h"
#include "ape/info/QueryIds.h"
#include "ape/tag/CAPETagStore.h"
#include "audiodec.h"
#include "io/CWinFileIO.h"
#include "io/ErrorCodes.h"
#include "io/TextConversion.h"

namespace audiodec {

namespace {

bool StartsWithIgnoringCase(const char16_t* text, const char16_t* prefix) {
    for (size_t i = 0; prefix[i] != 0; ++i) {
        if (text[i] == 0 || FoldAsciiCase(text[i]) != FoldAsciiCase(prefix[i])) {
            return false;
        }
    }
    return true;
}

// Streams named like this are read lazily: their tag lies at the far end of a slow source.
bool IsRemoteName(const char16_t* path) {
    return path != nullptr &&
           (StartsWithIgnoringCase(path, u"http://") || StartsWithIgnoringCase(path, u"m01p://"));
}

void SetError(int* error, int value) {
    if (error != nullptr) {
        *error = value;
    }
}

}  // namespace

CAPEInfo::CAPEInfo(int* error, const char16_t* path, CAPETagStore* givenTag) {
    SetError(error, 0);
    // A given store is ours from here on, so a failed construction does not leak it.
    std::unique_ptr<CAPETagStore> given(givenTag);
    io_ = std::make_unique<CWinFileIO>();
    if (io_->Open(path) != 0 || EnsureStreamInfo() != 0) {
        ReleaseFile();
        SetError(error, ERR_BAD_INPUT_FILE);
        return;
    }
    if (given) {
        tagStore_ = std::move(given);
        return;
    }
    AttachTagStore(!IsRemoteName(path));
}

CAPEInfo::CAPEInfo(int* error, std::unique_ptr<CIO> io, bool readTagNow) {
    SetError(error, 0);
    if (!io) {
        SetError(error, ERR_BAD_ARGUMENT);
        return;
    }
    io_ = std::move(io);
    if (EnsureStreamInfo() != 0) {
        ReleaseFile();
        SetError(error, ERR_BAD_INPUT_FILE);
        return;
    }
    AttachTagStore(readTagNow);
}

CAPEInfo::~CAPEInfo() {
    ReleaseFile();
}

void CAPEInfo::AttachTagStore(bool readNow) {
    try {
        tagStore_ = std::make_unique<CAPETagStore>(io_.get(), readNow);
    } catch (const std::bad_alloc&) {
        tagStore_.reset();  // a file without its tag is still a file
        return;
    }
    if (streamInfo_.frameCount > 0) {
        tagStore_->SetAudioEndBound(
            static_cast<int32_t>(QueryInfo(QUERY_FRAME_OFFSET, streamInfo_.frameCount - 1)));
    }
}

int CAPEInfo::EnsureStreamInfo() {
    if (!io_) {
        return -1;
    }
    if (streamInfoReady_) {
        return 0;
    }
    const int result = CAPEHeaderReader(io_.get()).ReadStreamInfo(&streamInfo_);
    if (result == 0) {
        streamInfoReady_ = true;
    }
    return result;
}

int CAPEInfo::ReleaseFile() {
    // The store borrows the file, so it goes first.
    tagStore_.reset();
    io_.reset();
    streamInfo_ = APEStreamInfo{};
    streamInfoReady_ = false;
    return 0;
}

int32_t CAPEInfo::TagBytes() {
    return tagStore_ ? tagStore_->TagLength() : 0;
}

bool CAPEInfo::FrameInRange(intptr_t frame) const {
    return frame >= 0 && frame < streamInfo_.frameCount;
}

intptr_t CAPEInfo::QueryInfo(int id, intptr_t param1, intptr_t param2) {
    const APEStreamInfo& s = streamInfo_;
    if (!streamInfoReady_) {
        // Nothing to answer; object ids give null rather than an address of -1.
        return id == QUERY_IO || id == QUERY_TAG || id == QUERY_STREAM_INFO ? 0 : -1;
    }
    switch (id) {
        case QUERY_FILE_VERSION:
            return s.fileVersion;
        case QUERY_COMPRESSION_LEVEL:
            return s.compressionLevel;
        case QUERY_FORMAT_FLAGS:
            return s.formatFlags;
        case QUERY_SAMPLE_RATE:
            return s.sampleRate;
        case QUERY_BITS_PER_SAMPLE:
            return s.bitsPerSample;
        case QUERY_BYTES_PER_SAMPLE:
            return s.bytesPerSample;
        case QUERY_CHANNEL_COUNT:
            return s.channelCount;
        case QUERY_BLOCK_ALIGN:
            return s.blockAlign;
        case QUERY_BLOCKS_PER_FRAME:
            return s.blocksPerFrame;
        case QUERY_LAST_FRAME_BLOCKS:
            return s.lastFrameBlocks;
        case QUERY_FRAME_COUNT:
            return s.frameCount;
        case QUERY_WAV_HEADER_LENGTH:
            return s.wavHeaderLength;
        case QUERY_WAV_TRAILER_LENGTH:
            return s.wavTrailerLength;
        case QUERY_PCM_DATA_LENGTH:
            return s.pcmDataLength;
        case QUERY_WAV_FILE_LENGTH:
            return s.wavFileLength;
        case QUERY_FILE_LENGTH:
            return s.fileLength;
        case QUERY_BLOCK_COUNT:
            return s.blockCount;
        case QUERY_DURATION_MS:
            return s.durationMs;
        case QUERY_AVERAGE_KBPS:
            return s.averageKbps;
        case QUERY_PCM_KBPS:
            return s.pcmKbps;

        case QUERY_FRAME_KBPS: {
            const intptr_t length = QueryInfo(QUERY_FRAME_LENGTH, param1);
            const intptr_t blocks = QueryInfo(QUERY_FRAME_BLOCKS, param1);
            if (length <= 0 || blocks <= 0 || s.sampleRate <= 0) {
                return 0;
            }
            const int64_t ms = int64_t{blocks} * 1000 / s.sampleRate;
            return ms == 0 ? 0 : static_cast<int32_t>(int64_t{length} * 8 / ms);
        }
        case QUERY_FRAME_BIT_OFFSET:
            // The seek bit table exists only up to 3800, and holds seekEntryCount entries.
            if (QueryInfo(QUERY_FILE_VERSION) > 3800 || !FrameInRange(param1) ||
                param1 >= s.seekEntryCount || !s.frameBitOffsets) {
                return 0;
            }
            return s.frameBitOffsets[static_cast<size_t>(param1)];
        case QUERY_FRAME_OFFSET:
            if (!FrameInRange(param1) || param1 >= s.seekEntryCount || !s.frameOffsets) {
                return 0;
            }
            return WrapAdd(static_cast<int32_t>(s.frameOffsets[static_cast<size_t>(param1)]),
                           s.streamOffset);
        case QUERY_WAV_HEADER_DATA:
            return CopyWavHeader(reinterpret_cast<uint8_t*>(param1), param2);
        case QUERY_WAV_TRAILER_DATA:
            return CopyWavTrailer(reinterpret_cast<uint8_t*>(param1), param2);
        case QUERY_WAVE_FORMAT: {
            auto* format = reinterpret_cast<WAVEFORMATEX*>(param1);
            if (format == nullptr) {
                return -1;
            }
            FillWaveFormatEx(format, s.sampleRate, s.bitsPerSample, s.channelCount);
            return 0;
        }
        case QUERY_IO:
            return reinterpret_cast<intptr_t>(io_.get());
        case QUERY_FRAME_LENGTH: {
            if (!FrameInRange(param1)) {
                return -1;
            }
            const auto offset = static_cast<int32_t>(QueryInfo(QUERY_FRAME_OFFSET, param1));
            if (param1 == s.frameCount - 1) {
                return WrapSub(WrapSub(WrapSub(io_->GetSize(), s.wavTrailerLength), TagBytes()),
                               offset);
            }
            return WrapSub(static_cast<int32_t>(QueryInfo(QUERY_FRAME_OFFSET, param1 + 1)), offset);
        }
        case QUERY_FRAME_BLOCKS:
            if (!FrameInRange(param1)) {
                return -1;
            }
            return param1 == s.frameCount - 1 ? s.lastFrameBlocks : s.blocksPerFrame;
        case QUERY_TAG:
            return reinterpret_cast<intptr_t>(tagStore_.get());
        case QUERY_STREAM_INFO:
            return reinterpret_cast<intptr_t>(&streamInfo_);
        default:
            return -1;
    }
}

intptr_t CAPEInfo::CopyWavHeader(uint8_t* destination, intptr_t capacity) {
    const APEStreamInfo& s = streamInfo_;
    if ((s.formatFlags & FORMAT_GENERATE_WAV_HEADER) != 0) {
        if (destination == nullptr || capacity < GENERATED_WAV_HEADER_BYTES) {
            return -1;
        }
        WAVEFORMATEX format;
        FillWaveFormatEx(&format, s.sampleRate, s.bitsPerSample, s.channelCount);
        WaveFileHeader header;
        FillWaveHeader(&header, s.pcmDataLength, &format, s.wavTrailerLength);
        static_assert(sizeof header == GENERATED_WAV_HEADER_BYTES);
        std::memcpy(destination, &header, sizeof header);
        return 0;
    }
    if (s.wavHeaderLength > capacity || (s.wavHeaderLength > 0 && destination == nullptr)) {
        return -1;
    }
    if (s.wavHeaderLength > 0 && s.storedWavHeader) {
        std::memcpy(destination, s.storedWavHeader.get(), static_cast<size_t>(s.wavHeaderLength));
    }
    return 0;
}

intptr_t CAPEInfo::CopyWavTrailer(uint8_t* destination, intptr_t capacity) {
    const APEStreamInfo& s = streamInfo_;
    if (s.wavTrailerLength > capacity) {
        return -1;
    }
    if (s.wavTrailerLength <= 0) {
        return 0;
    }
    if (destination == nullptr) {
        return -1;
    }
    // A trailer that would start before the file belongs to a damaged header.
    const int64_t back = int64_t{TagBytes()} + s.wavTrailerLength;
    const int size = io_->GetSize();
    if (size < 0 || back > size) {
        return -1;
    }
    std::memset(destination, 0, static_cast<size_t>(s.wavTrailerLength));
    const int position = io_->GetPosition();
    io_->Seek(static_cast<int32_t>(-back), SEEK_FROM_END);
    uint32_t got = 0;
    io_->Read(destination, static_cast<uint32_t>(s.wavTrailerLength), &got);
    io_->Seek(position, SEEK_FROM_START);
    return 0;
}

}  // namespace audiodec
