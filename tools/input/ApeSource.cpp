/*
 * Opens an APE file or a pipe through the library's C calls and offers it as a PCM source, turning
 * a library failure into a reason text or a std::bad_alloc. Both ways of opening make a handle,
 * set it up and pass it to the private constructor, which caches the stream's figures, so a source
 * that exists is ready to read. Seek and Read share position_, the next sample frame, on which
 * error texts and damage notes are based. The file size taken at opening, -1 for a pipe, later
 * bounds the stored WAV parts and shows whether frames are missing.
 */
#include "input/ApeSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace audiodec::cli {

namespace {

// Both variables are looked up for each new handle and applied before its setup call; an unset one
// changes nothing.
ApeHandle NewDecoder() {
    ApeHandle decoder(ApeDecoderNew());
    if (!decoder) {
        throw std::bad_alloc();
    }
    // The library reads no environment; the tool passes a forced filter form on.
    if (const char* form = std::getenv("AUDIODEC_SIMD"); form != nullptr) {
        ApeDecoderForceSimd(decoder.get(), form);
    }
    // So is the code page of version-1 tags; one iconv does not know leaves the default.
    if (const char* page = std::getenv("AUDIODEC_CODEPAGE"); page != nullptr) {
        ApeDecoderSetCodePage(decoder.get(), page);
    }
    return decoder;
}

// Running out of memory is thrown rather than described, so callers need no separate test for it.
std::string SetupFailure(ApeDecoder* decoder) {
    const int cause = ApeDecoderGetError(decoder);
    if (cause == AUDIODEC_E_NO_MEMORY) {
        throw std::bad_alloc();
    }
    if (cause == AUDIODEC_E_DAMAGED) {
        // Recognised by its magic: an APE file whose header is damaged, not some other file.
        return "the APE header is damaged: it contradicts itself or the file, and nothing can be "
               "decoded";
    }
    return std::string("the APE stream cannot be opened (") + AudiodecErrorText(cause) + ")";
}

}  // namespace

std::unique_ptr<ApeSource> ApeSource::Open(const std::string& path, std::string* reason) {
    ApeHandle decoder = NewDecoder();
    struct stat status {};
    // stat comes first because st_size becomes the bound for later length checks; when it fails,
    // setup is not tried.
    if (stat(path.c_str(), &status) != 0 || !ApeDecoderSetupUtf8(decoder.get(), path.c_str())) {
        *reason = SetupFailure(decoder.get());
        return nullptr;
    }
    return std::unique_ptr<ApeSource>(new ApeSource(std::move(decoder), status.st_size, false));
}

std::unique_ptr<ApeSource> ApeSource::Open(const Input& input, std::string* reason) {
    if (!input.stream) {
        return Open(input.path, reason);
    }
    ApeHandle decoder = NewDecoder();
    const AudiodecIo io = PipeInput::Io();
    // The handle gets a bare pointer to the stream, which input goes on owning, so input has to
    // outlive the source.
    if (!ApeDecoderSetupIo(decoder.get(), &io, input.stream.get())) {
        *reason = SetupFailure(decoder.get());
        return nullptr;
    }
    // -1 stands for an unknown size: CopyPart then applies its own limit and MissingFrom claims
    // nothing.
    return std::unique_ptr<ApeSource>(new ApeSource(std::move(decoder), -1, true));
}

ApeSource::ApeSource(ApeHandle decoder, int64_t fileBytes, bool fromPipe)
    : decoder_(std::move(decoder)), fileBytes_(fileBytes), fromPipe_(fromPipe) {
    format_ = {ApeDecoderGetSampleRate(decoder_.get()), ApeDecoderGetChannels(decoder_.get()),
               ApeDecoderGetBitsPerSample(decoder_.get()), 0};
    // Negative answers count as zero and a frame size below 1 becomes 1, which keeps them out of
    // the frame arithmetic.
    totalBlocks_ = std::max<int64_t>(0, ApeDecoderGetTotalFrames(decoder_.get()));
    frames_ = std::max(0, Query(AUDIODEC_INFO_FRAMES));
    blocksPerFrame_ = std::max(1, Query(AUDIODEC_INFO_BLOCKS_PER_FRAME));
}

bool ApeSource::Seek(int64_t frame) {
    const int result = ApeDecoderSeekFrame(decoder_.get(), frame);
    if (result != 0) {
        reason_ = "cannot seek to sample " + std::to_string(frame) + " (" +
                  AudiodecErrorText(result) + ")";
        return false;
    }
    // Moved after the library has accepted the seek, so a failed one leaves later reports at the
    // old position.
    position_ = frame;
    return true;
}

int ApeSource::Read(uint8_t* destination, int frames) {
    // Damage shows as a running count, so comparing it before and after the call tells whether
    // this read met a damaged frame.
    const int before = ApeDecoderGetDamagedFrameCount(decoder_.get());
    const int got = ApeDecoderRead(decoder_.get(), destination, frames);
    if (got < 0) {
        if (got == AUDIODEC_E_NO_MEMORY) {
            throw std::bad_alloc();
        }
        reason_ = "the APE stream cannot be decoded past sample " + std::to_string(position_) +
                  " (" + AudiodecErrorText(got) + ")";
        return -1;
    }
    // One Read delivers the fill of at most one damaged frame, and names it.
    if (ApeDecoderGetDamagedFrameCount(decoder_.get()) > before) {
        const int frame = ApeDecoderGetLastDamagedFrame(decoder_.get());
        const int64_t start = static_cast<int64_t>(frame) * blocksPerFrame_;
        // After a seek into a frame, the damage starts where reading does: with 1000 blocks per
        // frame, damage in frame 3 met at position 3400 is noted at 3400, not 3000.
        damages_.push_back({std::max(start, position_), frame, ""});
    }
    position_ += got;
    return got;
}

int ApeSource::MissingFrom(int64_t* missing, bool* exact) const {
    *missing = 0;
    *exact = false;
    if (fromPipe_ || fileBytes_ < 0 || frames_ <= 0) {
        return -1;
    }
    const auto offset = [this](int frame) -> int64_t {
        return ApeDecoderGetFrameInfo(decoder_.get(), AUDIODEC_FRAME_INFO_OFFSET, frame);
    };
    // Offsets and lengths read as 2^31 - 1 past it: beyond that nothing is claimed.
    constexpr int64_t kClamped = INT32_MAX;
    const int64_t stated = Query(AUDIODEC_INFO_FRAME_DATA_BYTES);
    const int64_t first = offset(0);
    const int64_t end =
        stated > 0 && stated < kClamped && first >= 0 && first < kClamped ? first + stated : -1;
    const int last = frames_ - 1;
    const int64_t lastStart = offset(last);
    // Without a stated end, a last frame that starts inside the file passes as present, since its
    // length is unknown. If it starts at or past the end, at least its first byte is missing,
    // hence the + 1 below.
    if (lastStart >= kClamped || (end >= 0 ? end <= fileBytes_ : lastStart < fileBytes_)) {
        return -1;
    }
    int from = last;
    // With frames at 1000, 4000 and 7000, data up to 10000 and a file of 6000 bytes, frame 2
    // starts past the end and frame 1 does not: 1 is returned, with 4000 bytes missing. A frame
    // starting exactly at the end stops the walk, since the one before it is whole.
    while (from > 0 && offset(from) > fileBytes_ && offset(from) < kClamped) {
        --from;  // the frame before ends past the end too
    }
    *exact = end >= 0;
    *missing = *exact ? end - fileBytes_ : lastStart + 1 - fileBytes_;
    return from;
}

namespace {

// One stored part, its length bounded by the file's size before anything is allocated.
// What a part read from a pipe may claim at most: the library keeps no more of a pipe's start.
constexpr int64_t kPipePartBytes = int64_t{16} << 20;

bool CopyPart(ApeDecoder* decoder, int lengthQuery, int (*copy)(ApeDecoder*, uint8_t*, int),
              int64_t fileBytes, const char* name, std::vector<uint8_t>* bytes,
              std::string* reason) {
    if (fileBytes < 0) {
        fileBytes = kPipePartBytes;
    }
    bytes->clear();
    const int length = ApeDecoderGetInfo(decoder, lengthQuery);
    if (length <= 0) {
        return true;
    }
    if (length > fileBytes) {
        *reason = std::string("the header claims ") + std::to_string(length) + " bytes of " + name +
                  ", more than the whole file (" + std::to_string(fileBytes) + " bytes)";
        return false;
    }
    bytes->resize(static_cast<size_t>(length));
    const int copied = copy(decoder, bytes->data(), length);
    if (copied < 0 || copied > length) {
        bytes->clear();
        *reason = std::string("the ") + name + " cannot be read";
        return false;
    }
    // The copy may deliver fewer bytes than announced; the vector is cut to what arrived.
    bytes->resize(static_cast<size_t>(copied));
    return true;
}

}  // namespace

bool ApeSource::WavParts(std::vector<uint8_t>* header, std::vector<uint8_t>* trailer,
                         std::string* reason, bool* unreadable) const {
    // Tested before anything is copied, so a pipe with a trailer yields neither part. *unreadable
    // is written in this branch alone: the caller has to set it to false beforehand.
    const int trailerBytes = Query(AUDIODEC_INFO_WAV_TRAILER_BYTES);
    if (fromPipe_ && trailerBytes > 0) {
        header->clear();
        trailer->clear();
        *reason = "the " + std::to_string(trailerBytes) +
                  " bytes the WAV file had after its data cannot be read from a pipe";
        if (unreadable != nullptr) {
            *unreadable = true;
        }
        return false;
    }
    if (CopyPart(decoder_.get(), AUDIODEC_INFO_WAV_HEADER_BYTES, ApeDecoderGetWavHeader, fileBytes_,
                 "stored WAV header", header, reason) &&
        CopyPart(decoder_.get(), AUDIODEC_INFO_WAV_TRAILER_BYTES, ApeDecoderGetWavTrailer,
                 fileBytes_, "stored WAV trailer", trailer, reason)) {
        return true;
    }
    // A good header is dropped too when the trailer fails, so the caller gets both parts or
    // neither.
    header->clear();
    trailer->clear();
    return false;
}

}  // namespace audiodec::cli
