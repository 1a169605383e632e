/*
 * Turns each frame's PCM into a check word, optional special codes and range-coded prediction
 * residuals, all written to one shared writer. AddFrame analyses the new frame before closing the
 * previous one, because the close needs the new check word's top bytes. It then notes the start
 * position, resets the predictors and codes the blocks. TakeFinished can run between frames and
 * holds back the open frame; Finish has to come before the last TakeFinished, or the final frame
 * stays in the writer.
 */
#include "ape/encode/ApeFrameCoder.h"

#include <stdexcept>

#include "ape/encode/PredictorCompress3950toCurrent.h"
#include "ape/encode/PredictorCompressNormal3930to3950.h"
#include "ape/format/ApeConstants.h"
#include "ape/format/ByteOrder.h"
#include "ape/format/Crc32.h"

namespace audiodec {

namespace {

int32_t ReadSample(const uint8_t* p, int bits) {
    switch (bits) {
        case 8:
            // 8-bit PCM is unsigned with silence at 128, so 0 becomes -128 and 255 becomes 127.
            return static_cast<int32_t>(p[0]) - 128;
        case 16:
            return static_cast<int16_t>(LoadLE16(p));
        default: {
            const uint32_t raw = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
            // Sign-extends 24 bits: 0xFFFFFF becomes 0x7FFFFF after the XOR, and subtracting
            // 0x800000 gives -1.
            return static_cast<int32_t>(raw ^ 0x800000u) - 0x800000;
        }
    }
}

}  // namespace

ApeFrameCoder::ApeFrameCoder(const PcmFormat& format, int fileVersion, int compressionLevel,
                             bool useSpecialCodes)
    : format_(format),
      version_(fileVersion),
      useSpecialCodes_(useSpecialCodes),
      coder_(fileVersion, &writer_) {
    // Just one predictor pair is created; later code tests newX_ to tell which one is in use.
    if (fileVersion >= APE_FIRST_PAIRED_PREDICTOR_VERSION) {
        newX_ = std::make_unique<PredictorCompress3950toCurrent>(compressionLevel, fileVersion);
        newY_ = std::make_unique<PredictorCompress3950toCurrent>(compressionLevel, fileVersion);
    } else {
        oldX_ = std::make_unique<PredictorCompressNormal3930to3950>(compressionLevel, fileVersion);
        oldY_ = std::make_unique<PredictorCompressNormal3930to3950>(compressionLevel, fileVersion);
    }
}

// Defined here because the header only forward-declares the predictor types, and unique_ptr needs
// them complete to delete them.
ApeFrameCoder::~ApeFrameCoder() = default;

// The CRC word and special codes of one frame, from its PCM alone.
ApeFrameCoder::Head ApeFrameCoder::Analyse(const uint8_t* pcm, size_t blocks) const {
    const size_t bytes = blocks * static_cast<size_t>(format_.blockAlign);
    Head head;
    head.crcWord = FrameCheckWord(UpdateCrc32(CRC32_START, pcm, bytes));
    if (!useSpecialCodes_) {
        return head;
    }
    const size_t sampleBytes = static_cast<size_t>(format_.bitsPerSample / 8);
    bool silent = true;
    bool channelsEqual = format_.channels == 2;
    // Stops once neither shortcut can apply. Mono starts with channelsEqual false, so its first
    // nonzero sample ends the scan.
    for (size_t i = 0; i < blocks && (silent || channelsEqual); ++i) {
        const uint8_t* block = pcm + i * static_cast<size_t>(format_.blockAlign);
        const int32_t first = ReadSample(block, format_.bitsPerSample);
        if (first != 0) {
            silent = false;
        }
        if (format_.channels == 2) {
            const int32_t second = ReadSample(block + sampleBytes, format_.bitsPerSample);
            if (second != 0) {
                silent = false;
            }
            if (second != first) {
                channelsEqual = false;
            }
        }
    }
    // Silence is tested first because a silent stereo frame also has equal channels, and its codes
    // save the residuals of both.
    if (silent) {
        head.specialCodes =
            format_.channels == 2 ? FRAME_X_SILENT | FRAME_Y_SILENT : FRAME_X_SILENT;
    } else if (channelsEqual) {
        head.specialCodes = FRAME_X_ONLY;
    }
    if (head.specialCodes != 0) {
        head.crcWord |= FRAME_SPECIAL_CODES_FOLLOW;
    }
    return head;
}

void ApeFrameCoder::CloseFrame(const Head* next) {
    if (!open_) {
        return;
    }
    // Up to version 3950 the coder aligns the frame's end with the next frame's first bytes.
    const uint8_t following[2] = {static_cast<uint8_t>(next != nullptr ? next->crcWord >> 24 : 0),
                                  static_cast<uint8_t>(next != nullptr ? next->crcWord >> 16 : 0)};
    // The two bytes are the top of the next check word in the order PutWord stores them:
    // 0x12345678 gives 0x12, 0x34. A null pointer marks the last frame.
    coder_.EndFrame(next != nullptr ? following : nullptr);
    open_ = false;
}

void ApeFrameCoder::AddFrame(const uint8_t* pcm, size_t blocks) {
    if (finished_) {
        throw std::logic_error("a frame added after the last one");
    }
    const Head head = Analyse(pcm, blocks);
    // Has to precede the start position below, since ending the previous frame can still add to
    // the writer.
    CloseFrame(&head);

    starts_.push_back(writer_.Size());
    writer_.PutWord(head.crcWord);
    if ((head.crcWord & FRAME_SPECIAL_CODES_FOLLOW) != 0) {
        writer_.PutWord(head.specialCodes);
    }
    // Predictor history must not cross a frame boundary, as each frame is coded from its own PCM
    // alone.
    if (newX_) {
        newX_->ResetState();
        newY_->ResetState();
    } else {
        oldX_->ResetState();
        oldY_->ResetState();
    }
    coder_.BeginFrame();
    open_ = true;

    const bool silent = format_.channels == 2
                            ? (head.specialCodes & (FRAME_X_SILENT | FRAME_Y_SILENT)) ==
                                  (FRAME_X_SILENT | FRAME_Y_SILENT)
                            : (head.specialCodes & FRAME_X_SILENT) != 0;
    // A silent frame carries no residuals, yet it stays open so that CloseFrame still ends the
    // coder's frame begun above.
    if (silent) {
        return;
    }
    const bool xOnly = format_.channels == 2 && (head.specialCodes & FRAME_X_ONLY) != 0;
    if (newX_) {
        CodeBlocks(*newX_, *newY_, pcm, blocks, xOnly);
    } else {
        CodeBlocks(*oldX_, *oldY_, pcm, blocks, xOnly);
    }
}

// Mirrors the decoder block by block.
template <class Predictor>
void ApeFrameCoder::CodeBlocks(Predictor& x, Predictor& y, const uint8_t* pcm, size_t blocks,
                               bool xOnly) {
    const size_t sampleBytes = static_cast<size_t>(format_.bitsPerSample / 8);
    const auto align = static_cast<size_t>(format_.blockAlign);
    const bool yBeforeX = version_ >= APE_FIRST_PAIRED_PREDICTOR_VERSION;
    const uint8_t* block = pcm;
    int32_t lastX = 0;
    for (size_t i = 0; i < blocks; ++i, block += align) {
        const int32_t first = ReadSample(block, format_.bitsPerSample);
        // With equal channels the difference is 0 and X equals the first channel, so that sample
        // is coded directly and Y is skipped.
        if (format_.channels == 1 || xOnly) {
            coder_.EncodeResidual(RangeEncoder::kX, x.CompressValue(first, 0));
            continue;
        }
        const int32_t second = ReadSample(block + sampleBytes, format_.bitsPerSample);
        // Inverse of the reconstruction: Y the difference, X the first channel plus half of it
        // (rounded toward zero).
        const int32_t dy = second - first;
        // For first 10 and second 7, dy is -3, dy / 2 is -1 and dx is 9; undoing it gives 9 + 1 =
        // 10, then 10 - 3 = 7. An arithmetic shift would halve -3 to -2 and break the match.
        const int32_t dx = first + dy / 2;
        if (yBeforeX) {
            // Y is predicted from the previous block's X (0 at the frame's start), X from this
            // block's Y. Both inputs are thus known when decoding in the same order.
            const int32_t ry = y.CompressValue(dy, lastX);
            const int32_t rx = x.CompressValue(dx, dy);
            coder_.EncodeResidual(RangeEncoder::kY, ry);
            coder_.EncodeResidual(RangeEncoder::kX, rx);
            lastX = dx;
        } else {
            const int32_t rx = x.CompressValue(dx, 0);
            const int32_t ry = y.CompressValue(dy, 0);
            coder_.EncodeResidual(RangeEncoder::kX, rx);
            coder_.EncodeResidual(RangeEncoder::kY, ry);
        }
    }
}

void ApeFrameCoder::Finish() {
    // Does nothing when no frame is open, so a stream without frames can be finished too.
    CloseFrame(nullptr);
    finished_ = true;
}

void ApeFrameCoder::TakeFinished(std::vector<uint8_t>* file) {
    // A frame's bytes stay open to carries and to the overlap until it is closed; everything
    // before the open frame is final.
    const size_t end = open_ ? static_cast<size_t>(starts_.back()) : writer_.Size();
    // Padding is allowed only after Finish; earlier, a partial last word still waits for bytes of
    // the next frame.
    writer_.TakeWords(end, finished_, file);
}

}  // namespace audiodec
