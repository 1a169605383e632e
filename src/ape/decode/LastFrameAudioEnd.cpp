/*
 * Measures where the audio data ends by decoding the last frame and discarding its PCM. Find saves
 * the file position and calls DecodeLastFrame, which analyses the header through a borrowed view
 * of the same input and runs a decoder over the final frame only. The decoder's end of frame plus
 * the WAV trailer length is the answer. The view shares the file's one position, so Find seeks
 * back afterwards.
 */
#include "ape/decode/LastFrameAudioEnd.h"

#include <memory>
#include <new>

#include "ape/decode/CAPEDecompress.h"
#include "ape/decode/PcmSink.h"
#include "ape/info/CAPEInfo.h"

namespace audiodec {

namespace {

// The opened file read through a second analysis, which must own its input: a read-only view
// that leaves the file itself to its owner.
class BorrowedIO final : public CIO {
  public:
    explicit BorrowedIO(CIO* io) : io_(io) {}

    int Open(const char16_t* /*name*/) override { return -1; }
    // Reports success but leaves the file open, since its owner goes on using it.
    int Close() override { return 0; }
    int Read(void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) override {
        return io_->Read(buffer, bytesToRead, bytesRead);
    }
    int Write(const void* /*buffer*/, uint32_t /*bytes*/, uint32_t* bytesWritten) override {
        if (bytesWritten != nullptr) {
            *bytesWritten = 0;
        }
        return ERR_WRITE_FAILED;
    }
    int Seek(int64_t distance, uint32_t origin) override { return io_->Seek(distance, origin); }
    int Create(const char16_t* /*name*/) override { return -1; }
    int Delete() override { return -1; }
    int Truncate() override { return -1; }
    int64_t GetPosition() override { return io_->GetPosition(); }
    int64_t GetSize() override { return io_->GetSize(); }
    int GetName(char16_t* buffer) override { return io_->GetName(buffer); }

  private:
    CIO* io_;
};

class DiscardSink final : public PcmSink {
  public:
    void Put(const uint8_t* /*pcm*/, int32_t /*bytes*/) override {}
};

ErrorCode DecodeLastFrame(CIO* io, CpuLevel level, int64_t* end) {
    int error = 0;
    auto info = std::make_unique<CAPEInfo>(&error, std::make_unique<BorrowedIO>(io), false);
    if (error != 0) {
        return info->Cause() == ERR_OUT_OF_MEMORY ? ERR_OUT_OF_MEMORY : ERR_DAMAGED;
    }
    const APEStreamInfo& facts = info->Facts();
    const int64_t lastFrame = int64_t{facts.frameCount} - 1;
    const int32_t blocks = info->FrameBlocks(lastFrame);
    const int64_t lastFrameStart = info->FrameOffset(lastFrame);
    // Copied out now because info, which facts refers into, is moved into the decoder below.
    const int32_t trailer = facts.wavTrailerLength;
    if (blocks <= 0) {
        return ERR_DAMAGED;
    }
    // A range of the last frame alone: nothing before it is decoded.
    CAPEDecompress decoder(&error, std::move(info), lastFrame * facts.blocksPerFrame, -1, level);
    if (error != 0) {
        return decoder.Cause() == ERR_OUT_OF_MEMORY ? ERR_OUT_OF_MEMORY : ERR_DAMAGED;
    }
    DiscardSink sink;
    int64_t got = 0;
    const int result = decoder.Read(sink, blocks, &got);
    // Checked before the block count: a damaged frame is delivered as fill, so got can equal
    // blocks all the same.
    if (result == ERR_BAD_CHECKSUM || decoder.DamagedFramesDelivered() != 0) {
        return ERR_BAD_CHECKSUM;
    }
    if (result != 0 || got != blocks) {
        return result == ERR_OUT_OF_MEMORY ? ERR_OUT_OF_MEMORY : ERR_READ_FAILED;
    }
    // A frame starting at 1000 and ending at 1400 with a 20-byte trailer gives 1420. An end not
    // past the start is refused, and *end is written only on success.
    const int64_t frameEnd = decoder.ClosedFrameDataEnd();
    if (frameEnd <= lastFrameStart) {
        return ERR_DAMAGED;
    }
    *end = frameEnd + trailer;
    return ERR_SUCCESS;
}

}  // namespace

ErrorCode LastFrameAudioEnd::Find(int64_t* end) {
    const int64_t position = io_->GetPosition();
    ErrorCode result = ERR_OUT_OF_MEMORY;
    try {
        result = DecodeLastFrame(io_, level_, end);
    } catch (const std::bad_alloc&) {
        result = ERR_OUT_OF_MEMORY;
    }
    // By now the second decoder is destroyed, so nothing moves the position again. A negative
    // position was never known and is not restored.
    if (position >= 0) {
        io_->Seek(position, SEEK_FROM_START);
    }
    return result;
}

}  // namespace audiodec
