/*
 * Opens an APE file or takes over an open input, has its header analysed once, and answers every
 * later question from the resulting record. Both constructors end in one analysis step that fills
 * the record, marks it ready and then settles the tag store, which needs the frame offsets to
 * learn where the audio ends. The per-frame accessors test readiness and range first, and the
 * numbered queries are a thin layer over them. Record, file and tag store share one lifetime:
 * releasing drops all three, and the range test then turns frame lookups away.
 */
#include "ape/info/CAPEInfo.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "ape/format/WrapArithmetic.h"
#include "ape/info/AudioDataEnd.h"
#include "ape/info/CAPEHeaderReader.h"
#include "ape/info/QueryIds.h"
#include "ape/tag/CAPETagStore.h"
#include "io/CWinFileIO.h"
#include "io/ErrorCodes.h"
#include "io/TextConversion.h"

namespace audiodec {

namespace {

template <typename Char>
bool StartsWithIgnoringCase(const Char* text, const char* prefix) {
    // The test for the end of text comes first, so a text shorter than the prefix gives false
    // without reading past its terminator.
    for (size_t i = 0; prefix[i] != 0; ++i) {
        if (text[i] == 0 || FoldAsciiCase(static_cast<char16_t>(text[i])) !=
                                FoldAsciiCase(static_cast<char16_t>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// A null path counts as not remote, so the prefix comparison is never given a null pointer.
template <typename Char>
bool IsRemoteName(const Char* path) {
    return path != nullptr &&
           (StartsWithIgnoringCase(path, "http://") || StartsWithIgnoringCase(path, "m01p://"));
}

void SetError(int* error, int value) {
    if (error != nullptr) {
        *error = value;
    }
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, whereas a plain cast would turn it
// into a negative number.
int32_t Clamp32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

bool CAPEInfo::ReadsTagLazily(const char16_t* path) {
    return IsRemoteName(path);
}

bool CAPEInfo::ReadsTagLazily(const char* utf8Path) {
    return IsRemoteName(utf8Path);
}

CAPEInfo::CAPEInfo(int* error, const char16_t* path, CAPETagStore* givenTag) {
    SetError(error, 0);
    // A given store is ours from here on, so a failed construction does not leak it.
    std::unique_ptr<CAPETagStore> given(givenTag);
    // A tag edit that a crash interrupted is finished before anything reads the file.
    if (std::string utf8; WideNameToPath(path, &utf8)) {
        RecoverInterruptedTagEdit(SystemTagFileSystem(), utf8);
    }
    auto file = std::make_unique<CWinFileIO>();
    if (file->Open(path) != 0) {
        // The caller's error gets one general code for any failure to open, while cause_ keeps the
        // specific one. Returning here leaves io_ null and the object not ready, and destroys a
        // given tag store through its unique_ptr.
        cause_ = file->OpenError();
        SetError(error, ERR_BAD_INPUT_FILE);
        return;
    }
    Analyse(std::move(file), !IsRemoteName(path), std::move(given), error);
}

CAPEInfo::CAPEInfo(int* error, std::unique_ptr<CIO> io, bool readTagNow) {
    SetError(error, 0);
    if (!io) {
        cause_ = ERR_BAD_ARGUMENT;
        SetError(error, ERR_BAD_ARGUMENT);
        return;
    }
    Analyse(std::move(io), readTagNow, nullptr, error);
}

CAPEInfo::~CAPEInfo() {
    ReleaseFile();
}

void CAPEInfo::Analyse(std::unique_ptr<CIO> io, bool readTagNow,
                       std::unique_ptr<CAPETagStore> given, int* error) {
    io_ = std::move(io);
    CAPEHeaderReader reader(io_.get());
    if (reader.ReadStreamInfo(&streamInfo_) != 0) {
        // Drops whatever a failed analysis left in streamInfo_, so Facts() stays all zero. The
        // reader keeps its cause in a field of its own, so it can still be asked after the file is
        // gone, and ReleaseFile leaves cause_ untouched.
        ReleaseFile();
        cause_ = reader.Cause() != ERR_SUCCESS ? reader.Cause() : ERR_BAD_INPUT_FILE;
        SetError(error, ERR_BAD_INPUT_FILE);
        return;
    }
    // Must be set before AttachTagStore: that calls FrameOffset, which answers 0 while this flag
    // is false, and the audio boundary would then be worked out from a wrong last frame.
    streamInfoReady_ = true;
    if (given) {
        tagStore_ = std::move(given);
    } else if (streamInfo_.fileLength >= 0) {
        AttachTagStore(readTagNow);
    }
}

void CAPEInfo::AttachTagStore(bool readNow) {
    // What counts as a tag depends on where the audio ends, so that is known first. A failed
    // allocation goes to the caller: a file opened without the tag it has would be copied or
    // saved without it.
    tagStore_ = std::make_unique<CAPETagStore>(io_.get(), false);
    // With 10 frames this is frame 9. With no frames it is 0, which FrameInRange rejects, so the
    // offset passed on is 0.
    const int64_t lastFrame = streamInfo_.frameCount > 0 ? streamInfo_.frameCount - 1 : 0;
    tagStore_->SetAudioBoundary(AudioDataEnd(streamInfo_, FrameOffset(lastFrame)));
    if (readNow) {
        tagStore_->ReadTag();
    }
}

// Gives -1 once there is no file, which is the state after a failed construction or ReleaseFile; a
// released object therefore cannot be analysed again.
int CAPEInfo::EnsureStreamInfo() {
    if (!io_) {
        return -1;
    }
    if (streamInfoReady_) {
        return 0;
    }
    CAPEHeaderReader reader(io_.get());
    const int result = reader.ReadStreamInfo(&streamInfo_);
    if (result == 0) {
        streamInfoReady_ = true;
    }
    return result;
}

// May be called repeatedly, as the destructor does after an explicit call. Pointers obtained
// earlier from IO(), Tag() or the object queries to the file and the store dangle afterwards.
int CAPEInfo::ReleaseFile() {
    // The store borrows the file, so it goes first.
    tagStore_.reset();
    io_.reset();
    streamInfo_ = APEStreamInfo{};
    streamInfoReady_ = false;
    return 0;
}

PcmFormat CAPEInfo::Format() const {
    const APEStreamInfo& s = streamInfo_;
    return PcmFormat::Of(s.sampleRate, s.channelCount, s.bitsPerSample);
}

// Without a tag store the file's end serves as the end of the audio. That path dereferences io_,
// so callers first make sure a file is open; a negative result means the end is unknown.
int64_t CAPEInfo::AudioEnd() {
    return tagStore_ ? tagStore_->AudioEnd() : io_->GetSize();
}

// Includes the readiness test, so the accessors built on it need none of their own. With 10 frames
// it accepts 0 to 9.
bool CAPEInfo::FrameInRange(int64_t frame) const {
    return streamInfoReady_ && frame >= 0 && frame < streamInfo_.frameCount;
}

int64_t CAPEInfo::FrameOffset(int64_t frame) const {
    const APEStreamInfo& s = streamInfo_;
    if (!FrameInRange(frame) || frame >= s.seekEntryCount || !s.frameOffsets) {
        return 0;
    }
    // Table entries count from the start of the APE stream, not of the file: an entry of 5000 with
    // a streamOffset of 1024 gives 6024.
    return s.frameOffsets[static_cast<size_t>(frame)] + s.streamOffset;
}

int64_t CAPEInfo::FrameBytes(int64_t frame) {
    const APEStreamInfo& s = streamInfo_;
    if (!FrameInRange(frame)) {
        return -1;
    }
    const int64_t offset = FrameOffset(frame);
    if (frame == s.frameCount - 1) {
        // The last frame runs to the trailer: known only where the file's end is.
        const int64_t end = AudioEnd();
        // With the audio ending at 100000, a trailer of 200 bytes and the frame starting at 90000,
        // the last frame has 9800 bytes.
        return end < 0 ? -1 : end - s.wavTrailerLength - offset;
    }
    // Not the last frame, so frame + 1 is still within the frame count.
    return FrameOffset(frame + 1) - offset;
}

int32_t CAPEInfo::FrameBlocks(int64_t frame) const {
    const APEStreamInfo& s = streamInfo_;
    if (!FrameInRange(frame)) {
        return -1;
    }
    return frame == s.frameCount - 1 ? s.lastFrameBlocks : s.blocksPerFrame;
}

int32_t CAPEInfo::FrameKbps(int64_t frame) {
    const int64_t length = FrameBytes(frame);
    const int32_t blocks = FrameBlocks(frame);
    const int32_t rate = streamInfo_.sampleRate;
    // Covers the -1 answers of both helpers and keeps the rate from being a zero divisor.
    if (length <= 0 || blocks <= 0 || rate <= 0) {
        return 0;
    }
    // Bits per millisecond equal kilobits per second. 73728 blocks at 44100 Hz last 1671 ms, so a
    // frame of 200000 bytes gives 1600000 / 1671 = 957. The product is formed in 64 bits because
    // more than 2147483 blocks times 1000 would overflow 32. A frame shorter than a millisecond,
    // such as 40 blocks at that rate, gives ms 0 and must not be divided by.
    const int64_t ms = int64_t{blocks} * 1000 / rate;
    // A length is below 2^63 / 8 for any file a file system holds.
    return ms == 0 ? 0 : Clamp32(std::min<int64_t>(length, INT64_MAX / 8) * 8 / ms);
}

int32_t CAPEInfo::FrameBitOffset(int64_t frame) const {
    const APEStreamInfo& s = streamInfo_;
    // The seek bit table exists only up to 3800, and holds seekEntryCount entries.
    if (s.fileVersion > 3800 || !FrameInRange(frame) || frame >= s.seekEntryCount ||
        !s.frameBitOffsets) {
        return 0;
    }
    return s.frameBitOffsets[static_cast<size_t>(frame)];
}

// An empty result means no record or an id that is not numeric. A frame outside the file is
// different: the accessor's own 0 or -1 comes back as a real value.
std::optional<int32_t> CAPEInfo::Value(int id, int64_t frame) {
    const APEStreamInfo& s = streamInfo_;
    if (!streamInfoReady_) {
        return std::nullopt;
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
            return Clamp32(s.pcmDataLength);
        case QUERY_WAV_FILE_LENGTH:
            return Clamp32(s.wavFileLength);
        case QUERY_FILE_LENGTH:
            return Clamp32(s.fileLength);
        case QUERY_BLOCK_COUNT:
            return Clamp32(s.blockCount);
        case QUERY_DURATION_MS:
            return s.durationMs;
        case QUERY_AVERAGE_KBPS:
            return s.averageKbps;
        case QUERY_PCM_KBPS:
            return s.pcmKbps;
        case QUERY_FRAME_DATA_LENGTH:
            return Clamp32(s.frameDataLength);
        case QUERY_FRAME_KBPS:
            return FrameKbps(frame);
        case QUERY_FRAME_BIT_OFFSET:
            return FrameBitOffset(frame);
        case QUERY_FRAME_OFFSET:
            return Clamp32(FrameOffset(frame));
        case QUERY_FRAME_LENGTH:
            return Clamp32(FrameBytes(frame));
        case QUERY_FRAME_BLOCKS:
            return FrameBlocks(frame);
        default:
            return std::nullopt;
    }
}

intptr_t CAPEInfo::QueryInfo(int id, intptr_t param1, intptr_t param2) {
    if (!streamInfoReady_) {
        // Nothing to answer; object ids give null rather than an address of -1.
        return id == QUERY_IO || id == QUERY_TAG || id == QUERY_STREAM_INFO ? 0 : -1;
    }
    // param1 is an address for the copying queries and a frame index for those that reach Value().
    switch (id) {
        case QUERY_WAV_HEADER_DATA:
            return CopyWavHeader(reinterpret_cast<uint8_t*>(param1), param2);
        case QUERY_WAV_TRAILER_DATA:
            return CopyWavTrailer(reinterpret_cast<uint8_t*>(param1), param2);
        case QUERY_WAVE_FORMAT: {
            // The 18-byte PCM format record, little-endian, as the public header lays it out.
            auto* out = reinterpret_cast<uint8_t*>(param1);
            if (out == nullptr) {
                return -1;
            }
            const PcmFormat f = Format();
            // The two lengths can be 0 because only bytes 20 to 35 of the header are taken, and
            // the size fields lie outside them. The destination must have room for 18 bytes;
            // param2 is not consulted here.
            const auto header = CanonicalWavHeader(f, 0, 0);
            std::memcpy(out, header.data() + 20, 16);  // tag, channels, rates, align, bits
            out[16] = out[17] = 0;                     // no extra bytes
            return 0;
        }
        case QUERY_IO:
            return reinterpret_cast<intptr_t>(io_.get());
        case QUERY_TAG:
            return reinterpret_cast<intptr_t>(tagStore_.get());
        case QUERY_STREAM_INFO:
            return reinterpret_cast<intptr_t>(&streamInfo_);
        default:
            // An unknown id and a value that is itself -1 look the same to the caller; Value()
            // tells them apart.
            return Value(id, param1).value_or(-1);
    }
}

int CAPEInfo::CopyWavHeader(uint8_t* destination, int64_t capacity) const {
    const APEStreamInfo& s = streamInfo_;
    if ((static_cast<uint32_t>(s.formatFlags) & FORMAT_GENERATE_WAV_HEADER) != 0) {
        if (destination == nullptr || capacity < GENERATED_WAV_HEADER_BYTES) {
            return -1;
        }
        static_assert(CANONICAL_WAV_HEADER_BYTES == GENERATED_WAV_HEADER_BYTES);
        const auto header = CanonicalWavHeader(Format(), static_cast<uint32_t>(s.pcmDataLength),
                                               static_cast<uint32_t>(s.wavTrailerLength));
        std::memcpy(destination, header.data(), header.size());
        return 0;
    }
    // A stored header of length 0 succeeds even with a null destination, since nothing is copied.
    if (s.wavHeaderLength > capacity || (s.wavHeaderLength > 0 && destination == nullptr)) {
        return -1;
    }
    if (s.wavHeaderLength > 0 && s.storedWavHeader) {
        std::memcpy(destination, s.storedWavHeader.get(), static_cast<size_t>(s.wavHeaderLength));
    }
    return 0;
}

int CAPEInfo::CopyWavTrailer(uint8_t* destination, int64_t capacity) {
    const APEStreamInfo& s = streamInfo_;
    if (s.wavTrailerLength > capacity) {
        return -1;
    }
    if (s.wavTrailerLength <= 0) {
        return 0;
    }
    if (destination == nullptr || !io_) {
        return -1;
    }
    // Taken where the audio ends now, so a tag changed by another process does not shift it. A
    // trailer that would start inside the headers or end past the file is not there (any more).
    const int64_t end = AudioEnd();
    const int64_t start = end - s.wavTrailerLength;
    // With headers ending at 1000, an audio end of 1200 and a trailer of 300 bytes, start would be
    // 900, inside the headers, so the request is refused before the file position is touched.
    if (end < 0 || start < s.headerEnd || end > io_->GetSize()) {
        return -1;
    }
    // The file is shared with other users of io_, so its position is put back after the read,
    // before the outcome is judged and therefore after a failed read too.
    const int64_t position = io_->GetPosition();
    io_->Seek(start, SEEK_FROM_START);
    uint32_t got = 0;
    const int read = io_->Read(destination, static_cast<uint32_t>(s.wavTrailerLength), &got);
    io_->Seek(position, SEEK_FROM_START);
    // A short read counts as failure, although part of the destination may already have been
    // written.
    return read == 0 && got == static_cast<uint32_t>(s.wavTrailerLength) ? 0 : -1;
}

}  // namespace audiodec
