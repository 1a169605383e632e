/*
 * Delivers the PCM of an APE file one block at a time through the library's decoder functions, and
 * hands out the WAV header and trailer stored beside the audio. Open configures and sets up the
 * decoder before the constructor asks it for format and totals, so those queries have a stream to
 * answer for. Seek and Read share position_, the next block to deliver. Damage that the decoder
 * gets past is noted in damages_ while reading goes on; otherwise reason_ tells why it stopped.
 */
#include "ApeSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Cli.h"

namespace audiodec::cli {

std::unique_ptr<ApeSource> ApeSource::Open(const std::string& path, std::string* reason) {
    ApeHandle decoder(ApeDecoderNew());
    // The library reads no environment; the tool passes a forced filter form on.
    if (const char* form = std::getenv("AUDIODEC_SIMD"); decoder && form != nullptr) {
        ApeDecoderForceSimd(decoder.get(), form);
    }
    // So is the code page of version-1 tags; one iconv does not know leaves the default.
    if (const char* page = std::getenv("AUDIODEC_CODEPAGE"); decoder && page != nullptr) {
        ApeDecoderSetCodePage(decoder.get(), page);
    }
    // The size is kept because CopyPart later holds the lengths claimed by the header against it.
    // The tests run left to right, so a decoder that could not be created is never passed to the
    // setup.
    struct stat status {};
    if (!decoder || stat(path.c_str(), &status) != 0 ||
        !ApeDecoderSetup(decoder.get(), ToUtf16(path).c_str())) {
        *reason =
            "the APE stream cannot be opened (damaged header, or a file version older "
            "than 3.93)";
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<ApeSource>(new ApeSource(std::move(decoder), status.st_size));
}

ApeSource::ApeSource(ApeHandle decoder, int64_t fileBytes)
    : decoder_(std::move(decoder)), fileBytes_(fileBytes) {
    format_ = {ApeDecoderGetSampleRate(decoder_.get()), ApeDecoderGetChannels(decoder_.get()),
               ApeDecoderGetBitsPerSample(decoder_.get()), 0};
    // A negative answer from a query counts as an empty stream, so Read ends at once instead of
    // comparing against a negative total.
    totalBlocks_ = std::max(0, Query(AUDIODEC_INFO_BLOCKS));
    frames_ = std::max(0, Query(AUDIODEC_INFO_FRAMES));
    blocksPerFrame_ = std::max(1, Query(AUDIODEC_INFO_BLOCKS_PER_FRAME));
}

bool ApeSource::Seek(int64_t frame) {
    // The range test comes first and makes the cast to int lossless, as totalBlocks_ is itself an
    // int. The end is a valid target: the next Read then returns 0. A refused seek leaves
    // position_ as it was.
    if (frame < 0 || frame > totalBlocks_ ||
        ApeDecoderSeek(decoder_.get(), static_cast<int>(frame)) != 0) {
        reason_ = "cannot seek to sample " + std::to_string(frame);
        return false;
    }
    position_ = frame;
    return true;
}

int ApeSource::Read(uint8_t* destination, int frames) {
    const int align = format_.BlockAlign();
    int done = 0;
    while (done < frames && position_ < totalBlocks_) {
        const int got = ApeDecoderDecodeBlock(decoder_.get());
        // The stream ended before its stated total; the caller gets a short count, not an error.
        if (got == 0) {
            break;
        }
        if (got < 0) {
            // The call that finished checking a damaged frame (decoded ahead of the block
            // delivered now) names it; without progress the decoder cannot go on.
            const int position = Query(AUDIODEC_INFO_POSITION_BLOCKS);
            if (position < 0 || position <= position_) {
                reason_ =
                    "the APE stream cannot be decoded past sample " + std::to_string(position_);
                // Blocks copied before the failure are still handed over; -1 is returned when this
                // call has none.
                return done > 0 ? done : -1;
            }
            const int frame = ApeDecoderGetLastDamagedFrame(decoder_.get());
            // Widened before multiplying, since the product can pass 32 bits. With 4096 blocks a
            // frame, frame 2 starts at 8192; if position_ is already 8500, the damage is noted
            // from there.
            const int64_t start = static_cast<int64_t>(frame) * blocksPerFrame_;
            damages_.push_back({std::max(start, position_), frame, ""});
        }
        // After damage with progress this copy still runs, so the block is delivered and the
        // output keeps its length.
        std::memcpy(destination + static_cast<size_t>(done) * align,
                    ApeDecoderGetBuffer(decoder_.get()), static_cast<size_t>(align));
        ++done;
        ++position_;
    }
    return done;
}

namespace {

// One stored part, its length bounded by the file's size before anything is allocated.
bool CopyPart(ApeDecoder* decoder, int lengthQuery, int (*copy)(ApeDecoder*, uint8_t*, int),
              int64_t fileBytes, const char* name, std::vector<uint8_t>* bytes,
              std::string* reason) {
    bytes->clear();
    const int length = ApeDecoderGetInfo(decoder, lengthQuery);
    // Nothing stored is a success with an empty vector, as is a negative answer to the query.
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
    // The copy may yield less than was claimed; the vector shrinks to what was really written.
    bytes->resize(static_cast<size_t>(copied));
    return true;
}

}  // namespace

bool ApeSource::WavParts(std::vector<uint8_t>* header, std::vector<uint8_t>* trailer,
                         std::string* reason) const {
    if (CopyPart(decoder_.get(), AUDIODEC_INFO_WAV_HEADER_BYTES, ApeDecoderGetWavHeader, fileBytes_,
                 "stored WAV header", header, reason) &&
        CopyPart(decoder_.get(), AUDIODEC_INFO_WAV_TRAILER_BYTES, ApeDecoderGetWavTrailer,
                 fileBytes_, "stored WAV trailer", trailer, reason)) {
        return true;
    }
    // A trailer that fails also discards a header already read, so the caller finds either both
    // parts or neither.
    header->clear();
    trailer->clear();
    return false;
}

}  // namespace audiodec::cli
