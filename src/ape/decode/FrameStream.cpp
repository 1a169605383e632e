/*
 * Decodes one frame at a time for one bit reader, with a predictor and a range coder state per
 * channel. Prepare makes these once; Open then reads a frame's header and resets them. For each
 * chunk, Residuals says which buffers the reader fills and in what order, RestoreStages and then
 * the adaptive step turn those residuals into samples in place, and Put writes them to the ring.
 * The special codes read by Open steer all of these steps, and the predictors' state runs on from
 * chunk to chunk, so chunks must come in order. Close checks the CRC and finds where the frame's
 * data ends.
 */
#include "ape/decode/FrameStream.h"

#include <algorithm>
#include <new>
#include <tuple>
#include <type_traits>

#include "ape/decode/CPredictorDecompress3950toCurrent.h"
#include "ape/decode/CPredictorDecompressNormal3930to3950.h"
#include "ape/decode/CrcRun.h"
#include "ape/format/ApeConstants.h"
#include "ape/format/Crc32.h"
#include "engine/ErrorCode.h"

namespace audiodec {

namespace {

// Returns the base type so that both arms of the conditionals in Prepare have the same type,
// whichever predictor is made.
template <class Predictor>
std::unique_ptr<IPredictorDecompress> MakePredictor(const StreamLayout& stream, CpuLevel level) {
    return std::make_unique<Predictor>(stream.compressionLevel, stream.version, level);
}

}  // namespace

// Turns exceptions from the constructors into error codes and drops a half-made pair of
// predictors. The version test here fixes the concrete class that the unchecked casts further down
// rely on.
int FrameStream::Prepare(CIO* io, const StreamLayout& stream, CpuLevel level) {
    stream_ = stream;
    try {
        bitReader_ = CreateBitReader(io, stream.version);
        // A reader without any buffer bits is reported as a lack of memory, before the predictors
        // are made.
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

// The order follows the bitstream: the CRC word, then the special codes if there are any, then the
// range-coded data, so range decoding may begin only after the header has been read.
void FrameStream::Open() {
    crc_ = CRC32_START;
    storedCrc_ = bitReader_->ReadFrameCrc();
    damaged_ = false;
    specialCodes_ = 0;
    if ((storedCrc_ & FRAME_SPECIAL_CODES_FOLLOW) != 0) {
        specialCodes_ = bitReader_->ReadSpecialCodes();
        // The flag shares a word with the CRC. Left set, it would spoil the comparison in Close.
        storedCrc_ &= ~FRAME_SPECIAL_CODES_FOLLOW;
    }
    // A stereo frame counts as silent only when both flags are set; with just one of them its
    // residuals are still decoded.
    silent_ = stream_.stereo ? (specialCodes_ & (FRAME_X_SILENT | FRAME_Y_SILENT)) ==
                                   (FRAME_X_SILENT | FRAME_Y_SILENT)
                             : (specialCodes_ & FRAME_X_SILENT) != 0;
    predictorX_->ResetState();
    predictorY_->ResetState();
    CUnBitArray::ResetChannelCoder(coderStateX_);
    CUnBitArray::ResetChannelCoder(coderStateY_);
    bitReader_->BeginRangeDecoding();
    // The first block of a frame has no X before it, so the prediction of Y starts from 0.
    lastX_ = 0;
}

// Lists the channels in the order in which the reader must decode them. For a single channel the
// second state and buffer are null, and y is left unfilled until RestoreAdaptive zeroes it.
ResidualRun FrameStream::Residuals(int32_t* x, int32_t* y, int n) {
    if (!stream_.stereo || (specialCodes_ & FRAME_X_ONLY) != 0) {
        return {&coderStateX_, x, nullptr, nullptr, n};
    }
    // Y first from 3950 on, X first before.
    if (stream_.version >= APE_FIRST_PAIRED_PREDICTOR_VERSION) {
        return {&coderStateY_, y, &coderStateX_, x, n};
    }
    return {&coderStateX_, x, &coderStateY_, y, n};
}

namespace {

// Must agree with the test in Residuals: otherwise the stages would run over a y buffer that was
// never decoded, or skip one that was.
bool OneChannel(const StreamLayout& stream, uint32_t specialCodes) {
    return !stream.stereo || (specialCodes & FRAME_X_ONLY) != 0;
}

}  // namespace

// The filter stages over each channel's chunk, both channels' in one loop where the kernels pair
// them.
template <class Predictor>
void FrameStream::RestoreStages(int32_t* x, int32_t* y, int n) {
    // The casts are unchecked: Predictor has to be the class Prepare chose for this version.
    auto& px = static_cast<Predictor&>(*predictorX_);
    auto& py = static_cast<Predictor&>(*predictorY_);
    if (OneChannel(stream_, specialCodes_)) {
        px.RestoreStages(x, n);
    } else if (stream_.version >= APE_FIRST_PAIRED_PREDICTOR_VERSION) {
        Predictor::RestoreStages(py, y, px, x, n);
    } else {
        Predictor::RestoreStages(px, x, py, y, n);
    }
}

// The adaptive stages block by block.
template <class Predictor>
void FrameStream::RestoreAdaptive(int32_t* x, int32_t* y, int n) {
    // Known at compile time, so the run functions are only required of the newer predictor.
    constexpr bool PAIRED_RUNS = std::is_same_v<Predictor, CPredictorDecompress3950toCurrent>;
    auto& px = static_cast<Predictor&>(*predictorX_);
    auto& py = static_cast<Predictor&>(*predictorY_);
    if (OneChannel(stream_, specialCodes_)) {
        if constexpr (PAIRED_RUNS) {
            px.RestoreAloneRun(x, n);
        } else {
            for (int i = 0; i < n; ++i) {
                x[i] = px.RestoreFiltered(x[i], 0);
            }
        }
        // Nothing was decoded into y, so it is cleared before Put passes it on.
        std::fill(y, y + n, 0);
    } else if (stream_.version >= APE_FIRST_PAIRED_PREDICTOR_VERSION) {
        // Y is restored first, from the X of the block before, and X from that new Y: y[0] takes
        // lastX_, x[0] takes y[0], y[1] takes x[0]. Keeping lastX_ in the object joins the chunks:
        // after one of 256 blocks, the next y[0] takes the old x[255].
        if constexpr (PAIRED_RUNS) {
            Predictor::RestorePairedRun(py, px, y, x, n, &lastX_);
        } else {
            int32_t lastX = lastX_;
            for (int i = 0; i < n; ++i) {
                y[i] = py.RestoreFiltered(y[i], lastX);
                x[i] = px.RestoreFiltered(x[i], y[i]);
                lastX = x[i];
            }
            lastX_ = lastX;
        }
    } else {
        // Here neither channel is predicted from the other, so both get 0 and lastX_ plays no
        // part.
        for (int i = 0; i < n; ++i) {
            x[i] = px.RestoreFiltered(x[i], 0);
            y[i] = py.RestoreFiltered(y[i], 0);
        }
    }
}

// The template bodies are in this source file, so callers in others link only against the
// instantiations listed here.
template void FrameStream::RestoreStages<CPredictorDecompress3950toCurrent>(int32_t*, int32_t*,
                                                                            int);
template void FrameStream::RestoreStages<CPredictorDecompressNormal3930to3950>(int32_t*, int32_t*,
                                                                               int);
template void FrameStream::RestoreAdaptive<CPredictorDecompress3950toCurrent>(int32_t*, int32_t*,
                                                                              int);
template void FrameStream::RestoreAdaptive<CPredictorDecompressNormal3930to3950>(int32_t*, int32_t*,
                                                                                 int);

// Joins the adaptive work of two frames only if both have blocks to restore and two coded
// channels; otherwise each goes alone, and a count of 0 skips that frame. Only a's version is
// tested, so both streams must share one layout.
void FrameStream::RestoreAdaptiveOfTwo(FrameStream& a, int32_t* ax, int32_t* ay, int na,
                                       FrameStream& b, int32_t* bx, int32_t* by, int nb) {
    using Newer = CPredictorDecompress3950toCurrent;
    using Older = CPredictorDecompressNormal3930to3950;
    const bool newer = a.stream_.version >= APE_FIRST_PAIRED_PREDICTOR_VERSION;
    if (newer && na > 0 && nb > 0 && !OneChannel(a.stream_, a.specialCodes_) &&
        !OneChannel(b.stream_, b.specialCodes_)) {
        auto& ay0 = static_cast<Newer&>(*a.predictorY_);
        auto& bx0 = static_cast<Newer&>(*b.predictorX_);
        Newer::RestorePairedRuns(
            Newer::PairedRunOf(ay0, static_cast<Newer&>(*a.predictorX_), ay, ax, na, &a.lastX_),
            Newer::PairedRunOf(static_cast<Newer&>(*b.predictorY_), bx0, by, bx, nb, &b.lastX_),
            ay0);
        return;
    }
    for (auto [s, x, y, n] : {std::tuple{&a, ax, ay, na}, std::tuple{&b, bx, by, nb}}) {
        if (n > 0) {
            if (newer) {
                s->RestoreAdaptive<Newer>(x, y, n);
            } else {
                s->RestoreAdaptive<Older>(x, y, n);
            }
        }
    }
}

void FrameStream::Put(CCircleBuffer& ring, CrcRun& run, const int32_t* x, const int32_t* y, int n,
                      int* done) const {
    const int32_t align = stream_.blockAlign;
    for (int i = 0; i < n;) {
        const int32_t toWrap = ring.WrapPoint() - ring.Tail();
        // Rounds up to the block that reaches the wrap point: with 10 bytes left and 4-byte
        // blocks, 3 blocks are written, the last ending 2 bytes beyond it. The minimum of 1 keeps
        // the loop moving when no bytes are left.
        const int m = std::min(n - i, std::max(1, (toWrap + align - 1) / align));
        const auto written = static_cast<int>(
            WriteBlocks(x + i, y + i, static_cast<size_t>(m), stream_.layout, ring.WritePointer()));
        // Blocks written before a bad sample are committed and counted before the throw, so *done
        // stays exact. Marking the frame damaged is left to the caller.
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

FrameStream::Closing FrameStream::Close() {
    Closing closing;
    // Must come before the bit position is read, since ending the range decoding settles where the
    // reader stands.
    bitReader_->EndRangeDecoding();
    // Where the next frame would start, also up to 3950 (the bits read past that step back are
    // the next frame's, or free); the frame data is whole words.
    closing.dataEnd =
        bitReader_->WindowPosition() + int64_t{(bitReader_->BitIndex() + 31) / 32} * 4;
    crc_ = FrameCheckWord(crc_);
    // Damage is only added here, so a frame marked earlier stays damaged even if its CRC matches.
    if (crc_ != storedCrc_) {
        damaged_ = true;
    }
    // A read that failed while this frame was decoded (or while the decoder moved to it) left
    // zeros where its bytes should be: whatever they decoded to, the frame is lost, and the
    // input is to blame rather than the file.
    if (bitReader_->ReadFailures() != readFailuresSeen_) {
        // Storing the count charges a failure to one frame: going from 2 to 3 loses this frame,
        // while the next one compares against 3.
        readFailuresSeen_ = bitReader_->ReadFailures();
        damaged_ = true;
        closing.lostToInput = true;
    }
    closing.intact = !damaged_;
    return closing;
}

}  // namespace audiodec
