#include "ape/decode/FrameBlockDecoder.h"

#include <algorithm>
#include <new>
#include <type_traits>

#include "ape/decode/CPredictorDecompress3950toCurrent.h"
#include "ape/decode/CPredictorDecompressNormal3930to3950.h"
#include "ape/decode/CrcRun.h"
#include "ape/format/ApeConstants.h"
#include "ape/format/Crc32.h"
#include "io/ErrorCodes.h"

namespace audiodec {

namespace {

// Every block is written in place; the filter stages, which depend only on their own channel's
// residuals, run over this many of them at a time.
constexpr int CHUNK = 256;

template <class Predictor>
std::unique_ptr<IPredictorDecompress> MakePredictor(const FrameBlockDecoder::Stream& stream,
                                                    CpuLevel level) {
    return std::make_unique<Predictor>(stream.compressionLevel, stream.version, level);
}

}  // namespace

int FrameBlockDecoder::Prepare(CIO* io, const Stream& stream, CpuLevel level) {
    stream_ = stream;
    try {
        bitReader_ = CreateBitReader(io, stream.version);
        if (bitReader_->BufferBits() == 0) {
            return ERR_OUT_OF_MEMORY;
        }
        const bool paired = stream.version >= APE_FIRST_PAIRED_PREDICTOR_VERSION;
        using Newer = CPredictorDecompress3950toCurrent;
        using Older = CPredictorDecompressNormal3930to3950;
        predictorX_ =
            paired ? MakePredictor<Newer>(stream, level) : MakePredictor<Older>(stream, level);
        predictorY_ =
            paired ? MakePredictor<Newer>(stream, level) : MakePredictor<Older>(stream, level);
        return 0;
    } catch (const std::bad_alloc&) {
        predictorX_.reset();
        predictorY_.reset();
        return ERR_OUT_OF_MEMORY;
    } catch (const CodecError& error) {
        // A compression level the predictors refuse.
        predictorX_.reset();
        predictorY_.reset();
        return error.Code();
    }
}

void FrameBlockDecoder::Open() {
    crc_ = CRC32_START;
    storedCrc_ = bitReader_->ReadFrameCrc();
    damaged_ = false;
    specialCodes_ = 0;
    if ((storedCrc_ & FRAME_SPECIAL_CODES_FOLLOW) != 0) {
        specialCodes_ = bitReader_->ReadSpecialCodes();
        storedCrc_ &= ~FRAME_SPECIAL_CODES_FOLLOW;
    }
    predictorX_->ResetState();
    predictorY_->ResetState();
    bitReader_->ResetChannelCoder(coderStateX_);
    bitReader_->ResetChannelCoder(coderStateY_);
    bitReader_->BeginRangeDecoding();
    lastX_ = 0;
}

int FrameBlockDecoder::Decode(CCircleBuffer& ring, int count) {
    if (damaged_) {
        return 0;
    }
    return stream_.version >= APE_FIRST_PAIRED_PREDICTOR_VERSION
               ? DecodeRun<CPredictorDecompress3950toCurrent>(ring, count)
               : DecodeRun<CPredictorDecompressNormal3930to3950>(ring, count);
}

// The kind of frame is decided once per call; the residuals of a chunk are decoded and restored
// before any of it is written, so the predictors' state is not reloaded after every byte written.
template <class Predictor>
int FrameBlockDecoder::DecodeRun(CCircleBuffer& ring, int count) {
    CrcRun run(ring, crc_);
    int done = 0;
    int32_t rx[CHUNK];
    int32_t ry[CHUNK];
    const bool bothSilent = stream_.stereo ? (specialCodes_ & (FRAME_X_SILENT | FRAME_Y_SILENT)) ==
                                                 (FRAME_X_SILENT | FRAME_Y_SILENT)
                                           : (specialCodes_ & FRAME_X_SILENT) != 0;
    try {
        while (done < count) {
            const int n = std::min(count - done, CHUNK);
            if (bothSilent) {
                std::fill(rx, rx + n, 0);
                std::fill(ry, ry + n, 0);
            } else {
                Restore<Predictor>(rx, ry, n);
            }
            Put(ring, run, rx, ry, n, &done);
        }
    } catch (const CodecError&) {
        // A sample that no valid frame can give, or a frame running past the file's data.
        damaged_ = true;
    }
    return done;
}

// A chunk of residuals decoded and restored in place: the filter stages over each channel's
// chunk, then the adaptive stages block by block.
template <class Predictor>
void FrameBlockDecoder::Restore(int32_t* rx, int32_t* ry, int n) {
    constexpr bool PAIRED_RUNS = std::is_same_v<Predictor, CPredictorDecompress3950toCurrent>;
    CUnBitArray& bits = *bitReader_;
    auto& px = static_cast<Predictor&>(*predictorX_);
    auto& py = static_cast<Predictor&>(*predictorY_);
    if (!stream_.stereo || (specialCodes_ & FRAME_X_ONLY) != 0) {
        bits.DecodeResiduals(coderStateX_, rx, nullptr, nullptr, n);
        px.RestoreStages(rx, n);
        if constexpr (PAIRED_RUNS) {
            px.RestoreAloneRun(rx, n);
        } else {
            for (int i = 0; i < n; ++i) {
                rx[i] = px.RestoreFiltered(rx[i], 0);
            }
        }
        std::fill(ry, ry + n, 0);
    } else if (stream_.version >= APE_FIRST_PAIRED_PREDICTOR_VERSION) {
        bits.DecodeResiduals(coderStateY_, ry, &coderStateX_, rx, n);
        Predictor::RestoreStages(py, ry, px, rx, n);
        if constexpr (PAIRED_RUNS) {
            Predictor::RestorePairedRun(py, px, ry, rx, n, &lastX_);
        } else {
            int32_t lastX = lastX_;
            for (int i = 0; i < n; ++i) {
                ry[i] = py.RestoreFiltered(ry[i], lastX);
                rx[i] = px.RestoreFiltered(rx[i], ry[i]);
                lastX = rx[i];
            }
            lastX_ = lastX;
        }
    } else {
        bits.DecodeResiduals(coderStateX_, rx, &coderStateY_, ry, n);
        Predictor::RestoreStages(px, rx, py, ry, n);
        for (int i = 0; i < n; ++i) {
            rx[i] = px.RestoreFiltered(rx[i], 0);
            ry[i] = py.RestoreFiltered(ry[i], 0);
        }
    }
}

// The blocks up to the ring's wrap point at a time, so the ring is asked once per run; *done
// counts what was written, also when a block that does not fit ends the frame's writing.
void FrameBlockDecoder::Put(CCircleBuffer& ring, CrcRun& run, const int32_t* rx, const int32_t* ry,
                            int n, int* done) const {
    const int32_t align = stream_.blockAlign;
    for (int i = 0; i < n;) {
        const int32_t toWrap = ring.WrapPoint() - ring.Tail();
        const int m = std::min(n - i, std::max(1, (toWrap + align - 1) / align));
        const auto written = static_cast<int>(WriteBlocks(rx + i, ry + i, static_cast<size_t>(m),
                                                          stream_.layout, ring.WritePointer()));
        if (written > 0) {
            ring.CommitWrite(written * align);
            run.Committed();
            *done += written;
        }
        if (written < m) {
            throw CodecError(ERR_BAD_CHECKSUM);
        }
        i += m;
    }
}

bool FrameBlockDecoder::Close() {
    bitReader_->EndRangeDecoding();
    // Where the next frame would start, also up to 3950 (the bits read past that step back are
    // the next frame's, or free); the frame data is whole words.
    closedFrameDataEnd_ =
        bitReader_->WindowPosition() + int64_t{(bitReader_->BitIndex() + 31) / 32} * 4;
    crc_ = FrameCheckWord(crc_);
    if (crc_ != storedCrc_) {
        damaged_ = true;
    }
    // A read that failed while this frame was decoded (or while the decoder moved to it) left
    // zeros where its bytes should be: whatever they decoded to, the frame is lost, and the
    // input is to blame rather than the file.
    if (bitReader_->ReadFailures() != readFailuresSeen_) {
        readFailuresSeen_ = bitReader_->ReadFailures();
        damaged_ = true;
        ++framesLostToInput_;
    }
    return !damaged_;
}

}  // namespace audiodec
