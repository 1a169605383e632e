/*
 * Wraps the decoder library to answer questions about an APE stream without decoding its audio.
 * Open sets a decoder up from a file, or from the bytes kept of a pipe's start, and the
 * constructor stores the frame figures. MissingFrom then works out where a cut-off file stops
 * being whole, and WavParts copies the stored WAV header and trailer. Both depend on the file size
 * recorded at opening, where a negative size marks a pipe.
 */
#include "input/ApeFacts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "input/Input.h"

namespace audiodec::cli {

namespace {

// Running out of memory is thrown here, so callers can use the handle without testing it.
ApeHandle NewDecoder() {
    ApeHandle decoder(ApeDecoderNew());
    if (!decoder) {
        throw std::bad_alloc();
    }
    // The library reads no environment; the tool passes the code page of version-1 tags on (one
    // iconv does not know leaves the default).
    if (const char* page = std::getenv("AUDIODEC_CODEPAGE"); page != nullptr) {
        ApeDecoderSetCodePage(decoder.get(), page);
    }
    return decoder;
}

// Turns the decoder's last error into text, but throws when the cause is memory, so that this is
// not blamed on the file. It has to run while the decoder still exists.
std::string SetupFailure(ApeDecoder* decoder) {
    const int cause = ApeDecoderGetError(decoder);
    if (cause == AUDIODEC_E_NO_MEMORY) {
        throw std::bad_alloc();
    }
    return std::string("the APE stream's facts cannot be read (") + AudiodecErrorText(cause) + ")";
}

}  // namespace

std::unique_ptr<ApeFacts> ApeFacts::Open(const Input& input, std::string* reason) {
    ApeHandle decoder = NewDecoder();
    if (input.stream) {
        // Setup gets a pointer into this copy, and the copy is then moved into the object. Moving
        // a vector keeps its buffer, so the address the decoder was given stays valid; copying it
        // again would not ensure that.
        std::vector<uint8_t> head = input.stream->head;
        if (!ApeDecoderSetupMemory(decoder.get(), head.data(), head.size())) {
            *reason = SetupFailure(decoder.get());
            return nullptr;
        }
        return std::unique_ptr<ApeFacts>(new ApeFacts(std::move(decoder), -1, std::move(head)));
    }
    struct stat status {};
    if (stat(input.path.c_str(), &status) != 0 ||
        !ApeDecoderSetupUtf8(decoder.get(), input.path.c_str())) {
        *reason = SetupFailure(decoder.get());
        return nullptr;
    }
    return std::unique_ptr<ApeFacts>(new ApeFacts(std::move(decoder), status.st_size, {}));
}

ApeFacts::ApeFacts(ApeHandle decoder, int64_t fileBytes, std::vector<uint8_t> head)
    : decoder_(std::move(decoder)),
      fileBytes_(fileBytes),
      head_(std::move(head)),
      fromPipe_(fileBytes < 0) {
    // Both figures are raised to at least 1, so the last frame index, frames_ - 1, cannot be
    // negative. MissingFrom asks the decoder again where it must recognise a count of zero.
    frames_ = std::max(1, Query(AUDIODEC_INFO_FRAMES));
    blocksPerFrame_ = std::max(1, Query(AUDIODEC_INFO_BLOCKS_PER_FRAME));
}

// Returns the first frame that is not whole in the file, or -1 when nothing is missing or nothing
// can be said, as for a pipe. On a hit, missing holds the bytes lacking, and exact tells whether
// that is the true number or a minimum.
int ApeFacts::MissingFrom(int64_t* missing, bool* exact) const {
    *missing = 0;
    *exact = false;
    if (fromPipe_ || Query(AUDIODEC_INFO_FRAMES) <= 0) {
        return -1;
    }
    const auto offset = [this](int frame) -> int64_t {
        return FrameInfo(AUDIODEC_FRAME_INFO_OFFSET, frame);
    };
    // Offsets and lengths read as 2^31 - 1 past it: beyond that nothing is claimed.
    constexpr int64_t kClamped = INT32_MAX;
    const int64_t stated = Query(AUDIODEC_INFO_FRAME_DATA_BYTES);
    const int64_t first = offset(0);
    // An end of -1 means the header gives no usable data length. The last frame is then taken to
    // need at least one byte: if it starts at 1100 in a file of 1000 bytes, 101 are missing at the
    // least.
    const int64_t end =
        stated > 0 && stated < kClamped && first >= 0 && first < kClamped ? first + stated : -1;
    const int last = frames_ - 1;
    const int64_t lastStart = offset(last);
    if (lastStart >= kClamped || (end >= 0 ? end <= fileBytes_ : lastStart < fileBytes_)) {
        return -1;
    }
    // Steps back while a frame starts beyond the end of the file. With 1000 bytes, frames at 100,
    // 600 and 1100 and a stated end of 1500, it goes from frame 2 to frame 1 and stops, with 500
    // bytes missing. A frame starting exactly at 1000 also stops it, since the one before is
    // whole.
    int from = last;
    while (from > 0 && offset(from) > fileBytes_ && offset(from) < kClamped) {
        --from;  // the frame before ends past the end too
    }
    *exact = end >= 0;
    *missing = *exact ? end - fileBytes_ : lastStart + 1 - fileBytes_;
    return from;
}

namespace {

// The bytes a stored part may claim at most: the file's, or those of a pipe's start that were
// kept (the header lies there).
struct PartBound {
    int64_t bytes;
    // Words for the error message, completing "more than".
    const char* what;
};

// One stored part, its length bounded before anything is allocated.
bool CopyPart(ApeDecoder* decoder, int lengthQuery, int (*copy)(ApeDecoder*, uint8_t*, int),
              const PartBound& bound, const char* name, std::vector<uint8_t>* bytes,
              std::string* reason) {
    bytes->clear();
    const int length = ApeDecoderGetInfo(decoder, lengthQuery);
    // No stored part is a success with an empty vector, not an error.
    if (length <= 0) {
        return true;
    }
    if (length > bound.bytes) {
        *reason = std::string("the header claims ") + std::to_string(length) + " bytes of " + name +
                  ", more than " + bound.what + " (" + std::to_string(bound.bytes) + " bytes)";
        return false;
    }
    bytes->resize(static_cast<size_t>(length));
    // The copy may deliver fewer bytes than announced, and the vector is shrunk to match. A
    // negative count, or one above the buffer's length, is treated as a failure.
    const int copied = copy(decoder, bytes->data(), length);
    if (copied < 0 || copied > length) {
        bytes->clear();
        *reason = std::string("the ") + name + " cannot be read";
        return false;
    }
    bytes->resize(static_cast<size_t>(copied));
    return true;
}

}  // namespace

// Delivers both parts or neither: whenever it returns false, both vectors are empty and reason is
// set. The optional unreadable flag is set to true for a pipe with a trailer and otherwise left
// alone, so the caller must initialise it.
bool ApeFacts::WavParts(std::vector<uint8_t>* header, std::vector<uint8_t>* trailer,
                        std::string* reason, bool* unreadable) const {
    const int trailerBytes = Query(AUDIODEC_INFO_WAV_TRAILER_BYTES);
    // The trailer lies behind the audio, beyond the start that is kept of a pipe. This is settled
    // before any copying.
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
    const PartBound bound = fromPipe_ ? PartBound{static_cast<int64_t>(head_.size()),
                                                  "the start of the pipe that is kept"}
                                      : PartBound{fileBytes_, "the whole file"};
    if (CopyPart(decoder_.get(), AUDIODEC_INFO_WAV_HEADER_BYTES, ApeDecoderGetWavHeader, bound,
                 "stored WAV header", header, reason) &&
        CopyPart(decoder_.get(), AUDIODEC_INFO_WAV_TRAILER_BYTES, ApeDecoderGetWavTrailer, bound,
                 "stored WAV trailer", trailer, reason)) {
        return true;
    }
    // The header may already have been copied when the trailer fails, so it is dropped as well.
    header->clear();
    trailer->clear();
    return false;
}

}  // namespace audiodec::cli
