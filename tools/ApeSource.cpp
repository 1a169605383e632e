#include "ApeSource.h"

#include <algorithm>
#include <cstdlib>

#include "Cli.h"

namespace audiodec::cli {

std::unique_ptr<ApeSource> ApeSource::Open(const std::string& path, std::string* reason) {
    ApeDecoder* decoder = ApeDecoderNew();
    const std::u16string name = ToUtf16(path);
    // The library reads no environment; the tool passes a forced filter form on.
    if (const char* form = std::getenv("AUDIODEC_SIMD"); decoder != nullptr && form != nullptr) {
        ApeDecoderForceSimd(decoder, form);
    }
    if (decoder == nullptr || !ApeDecoderSetup(decoder, name.c_str())) {
        ApeDecoderDelete(decoder);
        *reason =
            "the APE stream cannot be opened (damaged header, or a file version older "
            "than 3.93)";
        return nullptr;
    }
    return std::unique_ptr<ApeSource>(new ApeSource(decoder));
}

ApeSource::ApeSource(ApeDecoder* decoder) : decoder_(decoder) {
    format_ = {ApeDecoderGetSampleRate(decoder), ApeDecoderGetChannels(decoder),
               ApeDecoderGetBitsPerSample(decoder)};
    totalBlocks_ = std::max(0, Query(kQueryTotalBlocks));
    frames_ = std::max(0, Query(kQueryFrames));
}

ApeSource::~ApeSource() {
    ApeDecoderDelete(decoder_);
}

Step ApeSource::Next(Piece* piece) {
    if (block_ >= totalBlocks_) {
        return Step::End;
    }
    const int got = ApeDecoderDecodeBlock(decoder_);
    if (got == 0) {
        return Step::End;
    }
    int bytes = got;
    if (got < 0) {
        // The call that finished checking a damaged frame (decoded ahead of the block delivered
        // now) names it. The position tells whether a block came; a decoder that makes no
        // progress is not waited for.
        damaged_.push_back(ApeDecoderGetLastDamagedFrame(decoder_));
        const int position = Query(kQueryPositionBlocks);
        if (position < 0 || position <= block_) {
            reason_ = "the APE stream cannot be decoded past block " + std::to_string(block_);
            return Step::Failed;
        }
        bytes = format_.BlockAlign();
    }
    const uint8_t* data = ApeDecoderGetBuffer(decoder_);
    ++block_;
    *piece = Piece{data, bytes, got < 0};
    return Step::Data;
}

double ApeSource::Progress() const {
    return totalBlocks_ > 0 ? static_cast<double>(block_) / totalBlocks_ : -1.0;
}

namespace {

std::vector<uint8_t> CopyPart(ApeDecoder* decoder, int lengthQuery,
                              int (*copy)(ApeDecoder*, uint8_t*, int)) {
    const int length = ApeDecoderGetInfo(decoder, lengthQuery);
    if (length <= 0) {
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    const int copied = copy(decoder, bytes.data(), length);
    bytes.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return bytes;
}

}  // namespace

std::vector<uint8_t> ApeSource::WavHeader() const {
    return CopyPart(decoder_, kQueryWavHeaderBytes, ApeDecoderGetWavHeader);
}

std::vector<uint8_t> ApeSource::WavTrailer() const {
    return CopyPart(decoder_, kQueryWavTrailerBytes, ApeDecoderGetWavTrailer);
}

}  // namespace audiodec::cli
