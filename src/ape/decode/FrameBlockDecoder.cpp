#include "ape/decode/FrameBlockDecoder.h"

#include <algorithm>
#include <new>
#include <utility>

#include "ape/decode/CPredictorDecompress3950toCurrent.h"
#include "ape/decode/CPredictorDecompressNormal3930to3950.h"
#include "ape/decode/CrcRun.h"
#include "ape/format/ApeConstants.h"
#include "ape/format/Crc32.h"
#include "engine/ErrorCode.h"

namespace audiodec {

namespace {

// Every block is written in place; the filter stages, which depend only on their own channel's
// residuals, run over this many of them at a time.
constexpr int CHUNK = 256;

std::unique_ptr<FrameStream> MakeStream(CIO* io, const StreamLayout& stream, CpuLevel level,
                                        int* error) {
    std::unique_ptr<FrameStream> made(new (std::nothrow) FrameStream());
    *error = made ? made->Prepare(io, stream, level) : ERR_OUT_OF_MEMORY;
    if (*error != 0) {
        made.reset();
    }
    return made;
}

// A chunk's residuals of one of two frames, when the other has none to decode beside it.
void DecodeAlone(FrameStream& s, const ResidualRun& run) {
    try {
        s.Reader().DecodeResiduals(run);
    } catch (const CodecError&) {
        // A frame running past the file's data.
        s.MarkDamaged();
    }
}

// A chunk of one of two frames once restored: written, unless the frame is damaged by now.
void Write(FrameStream& s, CCircleBuffer& ring, CrcRun& run, int32_t* x, int32_t* y, int n,
           int* done) {
    if (n <= 0 || s.Damaged()) {
        return;
    }
    if (s.Silent()) {
        std::fill(x, x + n, 0);
        std::fill(y, y + n, 0);
    }
    try {
        s.Put(ring, run, x, y, n, done);
    } catch (const CodecError&) {
        // A sample that no valid frame can give.
        s.MarkDamaged();
    }
}

}  // namespace

int FrameBlockDecoder::Prepare(CIO* io, const Stream& stream, CpuLevel level) {
    stream_ = stream;
    level_ = level;
    partner_.reset();
    int error = 0;
    current_ = MakeStream(io, stream, level, &error);
    return error;
}

int FrameBlockDecoder::PreparePartner(CIO* io) {
    int error = 0;
    partner_ = MakeStream(io, stream_, level_, &error);
    return error;
}

int FrameBlockDecoder::Decode(CCircleBuffer& ring, int count) {
    if (current_->Damaged()) {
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
    FrameStream& s = *current_;
    CrcRun run(ring, s.Crc());
    int done = 0;
    int32_t x[CHUNK];
    int32_t y[CHUNK];
    try {
        while (done < count) {
            const int n = std::min(count - done, CHUNK);
            if (s.Silent()) {
                std::fill(x, x + n, 0);
                std::fill(y, y + n, 0);
            } else {
                s.Reader().DecodeResiduals(s.Residuals(x, y, n));
                s.Restore<Predictor>(x, y, n);
            }
            s.Put(ring, run, x, y, n, &done);
        }
    } catch (const CodecError&) {
        // A sample that no valid frame can give, or a frame running past the file's data.
        s.MarkDamaged();
    }
    return done;
}

int FrameBlockDecoder::MovePartnerTo(int64_t position, uint32_t startBit) {
    partnerStartBit_ = position * 8 + startBit;
    // A failure from here on is the partner's.
    partner_->ForgiveReadFailures();
    return partner_->MoveTo(position, startBit);
}

int FrameBlockDecoder::DecodeBeside(CCircleBuffer& ring, int count, CCircleBuffer& partnerRing,
                                    int partnerCount, int* partnerDone) {
    int done = 0;
    *partnerDone = 0;
    if (stream_.version >= APE_FIRST_PAIRED_PREDICTOR_VERSION) {
        DecodeBothRuns<CPredictorDecompress3950toCurrent>(ring, count, &done, partnerRing,
                                                          partnerCount, partnerDone);
    } else {
        DecodeBothRuns<CPredictorDecompressNormal3930to3950>(ring, count, &done, partnerRing,
                                                             partnerCount, partnerDone);
    }
    return done;
}

// Chunk by chunk, both frames' residuals in one loop, then their stages, the adaptive ones of both
// in one loop too, then the writing. A frame damaged on the way stops there; the other goes on
// alone.
template <class Predictor>
void FrameBlockDecoder::DecodeBothRuns(CCircleBuffer& ring, int count, int* done,
                                       CCircleBuffer& partnerRing, int partnerCount,
                                       int* partnerDone) {
    FrameStream& a = *current_;
    FrameStream& b = *partner_;
    CrcRun runA(ring, a.Crc());
    CrcRun runB(partnerRing, b.Crc());
    int32_t ax[CHUNK];
    int32_t ay[CHUNK];
    int32_t bx[CHUNK];
    int32_t by[CHUNK];
    for (;;) {
        const int nA = a.Damaged() ? 0 : std::min(count - *done, CHUNK);
        const int nB = b.Damaged() ? 0 : std::min(partnerCount - *partnerDone, CHUNK);
        if (nA <= 0 && nB <= 0) {
            break;
        }
        const bool codedA = nA > 0 && !a.Silent();
        const bool codedB = nB > 0 && !b.Silent();
        if (codedA && codedB) {
            bool failedA = false;
            bool failedB = false;
            CUnBitArray::DecodeResidualsOfTwo(a.Reader(), a.Residuals(ax, ay, nA), &failedA,
                                              b.Reader(), b.Residuals(bx, by, nB), &failedB);
            if (failedA) {
                a.MarkDamaged();
            }
            if (failedB) {
                b.MarkDamaged();
            }
        } else if (codedA) {
            DecodeAlone(a, a.Residuals(ax, ay, nA));
        } else if (codedB) {
            DecodeAlone(b, b.Residuals(bx, by, nB));
        }
        const int restoreA = codedA && !a.Damaged() ? nA : 0;
        const int restoreB = codedB && !b.Damaged() ? nB : 0;
        if (restoreA > 0) {
            a.RestoreStages<Predictor>(ax, ay, restoreA);
        }
        if (restoreB > 0) {
            b.RestoreStages<Predictor>(bx, by, restoreB);
        }
        FrameStream::RestoreAdaptiveOfTwo(a, ax, ay, restoreA, b, bx, by, restoreB);
        Write(a, ring, runA, ax, ay, nA, done);
        Write(b, partnerRing, runB, bx, by, nB, partnerDone);
    }
}

bool FrameBlockDecoder::Close() {
    lastClosing_ = current_->Close();
    if (lastClosing_.lostToInput) {
        ++framesLostToInput_;
    }
    closedFrameDataEnd_ = lastClosing_.dataEnd;
    return lastClosing_.intact;
}

FrameBlockDecoder::Partner FrameBlockDecoder::ClosePartner() {
    const FrameStream::Closing closing = partner_->Close();
    // After an intact frame a continuous decode goes on where that frame ended; after a damaged
    // one it moves to the next frame's start, as the partner did.
    const bool continuous = !lastClosing_.intact || current_->NextFrameBit() == partnerStartBit_;
    if (!continuous || closing.lostToInput || lastClosing_.lostToInput) {
        return Partner::Redo;
    }
    std::swap(current_, partner_);
    lastClosing_ = closing;
    closedFrameDataEnd_ = closing.dataEnd;
    return closing.intact ? Partner::Intact : Partner::Damaged;
}

}  // namespace audiodec
