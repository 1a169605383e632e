#include "ApeSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "Cli.h"

namespace audiodec::cli {

std::unique_ptr<ApeSource> ApeSource::Open(const std::string& path, std::string* reason) {
    ApeHandle decoder(ApeDecoderNew());
    const std::u16string name = ToUtf16(path);
    // The library reads no environment; the tool passes a forced filter form on.
    if (const char* form = std::getenv("AUDIODEC_SIMD"); decoder && form != nullptr) {
        ApeDecoderForceSimd(decoder.get(), form);
    }
    struct stat status {};
    if (!decoder || stat(path.c_str(), &status) != 0 ||
        !ApeDecoderSetup(decoder.get(), name.c_str())) {
        *reason =
            "the APE stream cannot be opened (damaged header, or a file version older "
            "than 3.93)";
        return nullptr;
    }
    return std::unique_ptr<ApeSource>(new ApeSource(std::move(decoder), status.st_size));
}

ApeSource::ApeSource(ApeHandle decoder, int64_t fileBytes)
    : decoder_(std::move(decoder)), fileBytes_(fileBytes) {
    format_ = {ApeDecoderGetSampleRate(decoder_.get()), ApeDecoderGetChannels(decoder_.get()),
               ApeDecoderGetBitsPerSample(decoder_.get())};
    totalBlocks_ = std::max(0, Query(kQueryTotalBlocks));
    frames_ = std::max(0, Query(kQueryFrames));
}

Step ApeSource::Next(Piece* piece) {
    if (block_ >= totalBlocks_) {
        return Step::End;
    }
    const int got = ApeDecoderDecodeBlock(decoder_.get());
    if (got == 0) {
        return Step::End;
    }
    int bytes = got;
    if (got < 0) {
        // The call that finished checking a damaged frame (decoded ahead of the block delivered
        // now) names it. The position tells whether a block came; a decoder that makes no
        // progress is not waited for.
        damaged_.push_back(ApeDecoderGetLastDamagedFrame(decoder_.get()));
        const int position = Query(kQueryPositionBlocks);
        if (position < 0 || position <= block_) {
            reason_ = "the APE stream cannot be decoded past block " + std::to_string(block_);
            return Step::Failed;
        }
        bytes = format_.BlockAlign();
    }
    const uint8_t* data = ApeDecoderGetBuffer(decoder_.get());
    ++block_;
    *piece = Piece{data, bytes, got < 0};
    return Step::Data;
}

double ApeSource::Progress() const {
    return totalBlocks_ > 0 ? static_cast<double>(block_) / totalBlocks_ : -1.0;
}

namespace {

// One stored part, its length bounded by the file's size before anything is allocated.
bool CopyPart(ApeDecoder* decoder, int lengthQuery, int (*copy)(ApeDecoder*, uint8_t*, int),
              int64_t fileBytes, const char* name, std::vector<uint8_t>* bytes,
              std::string* reason) {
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
    bytes->resize(static_cast<size_t>(copied));
    return true;
}

}  // namespace

bool ApeSource::WavParts(std::vector<uint8_t>* header, std::vector<uint8_t>* trailer,
                         std::string* reason) const {
    if (CopyPart(decoder_.get(), kQueryWavHeaderBytes, ApeDecoderGetWavHeader, fileBytes_,
                 "stored WAV header", header, reason) &&
        CopyPart(decoder_.get(), kQueryWavTrailerBytes, ApeDecoderGetWavTrailer, fileBytes_,
                 "stored WAV trailer", trailer, reason)) {
        return true;
    }
    header->clear();
    trailer->clear();
    return false;
}

}  // namespace audiodec::cli
