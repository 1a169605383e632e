// The APE path on any bytes, through an in-memory file, a view of the bytes or a host's pipe:
// header analysis, every stream query, the frame decoder through the whole file (classic and
// bulk reads) and at seeks, and the tag getters.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ape/decode/CAPEDecompress.h"
#include "ape/decode/LastFrameAudioEnd.h"
#include "ape/info/CAPEInfo.h"
#include "ape/info/QueryIds.h"
#include "ape/tag/CAPETagStore.h"
#include "io/ByteSource.h"
#include "io/CWinFileIO.h"
#include "io/HistorySource.h"
#include "io/MemoryIO.h"
#include "support/HostStream.h"

using namespace audiodec;

namespace {

void QueryEverything(CAPEInfo& info) {
    for (int id = QUERY_FILE_VERSION; id <= QUERY_PCM_KBPS; ++id) {
        info.QueryInfo(id);
    }
    // A damaged header can claim any count, INT32_MIN included: step around it without overflow.
    const auto frames = static_cast<int64_t>(info.QueryInfo(QUERY_FRAME_COUNT));
    const auto near = [frames](int64_t step) {
        return static_cast<int>(std::clamp<int64_t>(frames + step, INT32_MIN, INT32_MAX));
    };
    // Frames around both ends, and indexes that do not exist.
    for (const int frame : {-1, 0, 1, near(-1), near(0), near(1), 1 << 30}) {
        info.QueryInfo(QUERY_FRAME_KBPS, frame);
        info.QueryInfo(QUERY_FRAME_BIT_OFFSET, frame);
        info.QueryInfo(QUERY_FRAME_OFFSET, frame);
        info.QueryInfo(QUERY_FRAME_LENGTH, frame);
        info.QueryInfo(QUERY_FRAME_BLOCKS, frame);
    }
    std::vector<uint8_t> buffer(1 << 16);
    for (const intptr_t capacity :
         {intptr_t{0}, intptr_t{1}, intptr_t{44}, static_cast<intptr_t>(buffer.size())}) {
        info.QueryInfo(QUERY_WAV_HEADER_DATA, reinterpret_cast<intptr_t>(buffer.data()), capacity);
        info.QueryInfo(QUERY_WAV_TRAILER_DATA, reinterpret_cast<intptr_t>(buffer.data()), capacity);
    }
    uint8_t format[18] = {};  // the PCM format record
    info.QueryInfo(QUERY_WAVE_FORMAT, reinterpret_cast<intptr_t>(format));
    info.QueryInfo(999);
    info.QueryInfo(QUERY_STREAM_INFO);

    auto* tag = reinterpret_cast<CAPETagStore*>(info.QueryInfo(QUERY_TAG));
    if (tag != nullptr) {
        std::vector<char> text(1 << 16);
        for (const char16_t* name : {u"Title", u"Artist", u"Album", u"Comment", u"Genre"}) {
            int32_t size = static_cast<int32_t>(text.size());
            tag->GetFieldText(name, text.data(), &size);
        }
        for (int i = 0; i < tag->FieldCount(); ++i) {
            const CAPETagItem* item = tag->FieldAt(i);
            int32_t size = 3;
            tag->GetFieldText(item->Name().c_str(), text.data(), &size);
            size = static_cast<int32_t>(text.size());
            tag->GetFieldText(item->Name().c_str(), text.data(), &size);
        }
    }
}

// Counts what a bulk read delivers, and touches every byte.
class Sink final : public PcmSink {
  public:
    void Put(const uint8_t* pcm, int32_t bytes) override {
        for (int32_t i = 0; i < bytes; ++i) {
            sum_ += pcm[i];
        }
        bytes_ += bytes;
    }
    int64_t bytes_ = 0;
    uint32_t sum_ = 0;
};

// One bulk read: the blocks it reports are the bytes it delivered, and it names at most one
// damaged frame.
int64_t BulkRead(CAPEDecompress& decoder, int64_t blocks, int blockAlign) {
    Sink sink;
    int64_t got = 0;
    const int64_t damagedBefore = decoder.DamagedFramesDelivered();
    decoder.Read(sink, blocks, &got);
    if (got < 0 || got > blocks || sink.bytes_ != got * blockAlign ||
        decoder.DamagedFramesDelivered() - damagedBefore > 1) {
        std::abort();
    }
    return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) {
        return 0;
    }
    // The input as a file, a view of the host's memory, or a pipe, chosen by its size.
    const auto kind = (size / 4) % 3;
    test::HostStream stream(std::vector<uint8_t>(data, data + size), false, 1 + size % 5000);
    std::unique_ptr<CIO> io;
    if (kind == 0) {
        io = std::make_unique<MemoryIO>(std::vector<uint8_t>(data, data + size), true);
    } else if (kind == 1) {
        io = std::make_unique<CWinFileIO>(OpenMemorySource(data, size));
    } else {
        StreamCallbacks callbacks;
        callbacks.read = stream.Io()->read;
        io = std::make_unique<CWinFileIO>(
            HistorySource::Over(OpenHostSource(callbacks, stream.User())));
    }
    int error = 0;
    auto info = std::make_unique<CAPEInfo>(&error, std::move(io));
    if (error != 0) {
        return 0;
    }
    QueryEverything(*info);

    const auto blockAlign = static_cast<int>(info->QueryInfo(QUERY_BLOCK_ALIGN));
    const int64_t totalBlocks = info->Facts().blockCount;
    // Every vector form of the filters in turn, lowered from the processor's best by the input's
    // size, so each kernel meets the fuzzed streams.
    const auto form = ClampCpuLevel(static_cast<CpuLevel>(size % 5));
    CAPEDecompress decoder(&error, std::move(info), -1, -1, form);
    if (error != 0 || blockAlign <= 0 || blockAlign > 64) {
        return 0;
    }
    constexpr int kBlocks = 4096;
    std::vector<uint8_t> buffer(static_cast<size_t>(kBlocks) * static_cast<size_t>(blockAlign));
    int64_t delivered = 0;
    // Decoding is bounded by the blocks the header claims; every call must make progress. Some
    // hundred thousand blocks cover a frame of any layout; a tiny input may claim hours (each
    // missing frame becomes fill), which says nothing more about memory safety. Classic and
    // bulk reads take turns.
    constexpr int64_t kBlockBudget = int64_t{1} << 19;
    for (int calls = 0; calls < (1 << 20) && delivered < kBlockBudget; ++calls) {
        int64_t got = 0;
        if (calls % 2 == 0) {
            int classic = 0;
            decoder.ReadBlocks(buffer.data(), kBlocks, &classic);
            if (classic < 0 || classic > kBlocks) {
                std::abort();
            }
            got = classic;
        } else {
            got = BulkRead(decoder, kBlocks + calls, blockAlign);
        }
        if (got == 0) {
            break;
        }
        delivered += got;
    }
    if (totalBlocks >= 0 && delivered > totalBlocks) {
        std::abort();
    }
    // Seeks to the start, the middle, the end and beyond, each followed by a read, clamped
    // (classic) and exact by turns. A pipe refuses what would step back.
    bool exactSeek = size % 2 == 0;
    for (const int64_t block : {int64_t{0}, totalBlocks / 2, totalBlocks - 1, totalBlocks,
                                totalBlocks + 7, int64_t{-3}}) {
        exactSeek = !exactSeek;
        if (!exactSeek) {
            decoder.SeekToBlock64(block);
            int got = 0;
            decoder.ReadBlocks(buffer.data(), 64, &got);
            if (got < 0 || got > 64) {
                std::abort();
            }
        } else {
            const int exact = decoder.SeekExact(block);
            if ((block < 0 || block > totalBlocks) != (exact == ERR_BAD_ARGUMENT) ||
                (exact == 0 && decoder.Position() != block)) {
                std::abort();
            }
            BulkRead(decoder, 100, blockAlign);
        }
        decoder.QueryInfo(QUERY_POSITION_BLOCKS);
        decoder.QueryInfo(QUERY_POSITION_MS);
        decoder.QueryInfo(QUERY_POSITION_KBPS);
    }
    decoder.QueryInfo(QUERY_RANGE_KBPS);
    // Where the audio ends, found by decoding the last frame again with a decoder of its own (what
    // a tag edit asks of an old file): past that frame's start, and the input's position kept.
    if (kind != 2) {
        CIO* file = decoder.Info()->IO();
        const int64_t position = file->GetPosition();
        LastFrameAudioEnd finder(file, form);
        int64_t end = 0;
        const int64_t lastFrame = int64_t{decoder.Info()->Facts().frameCount} - 1;
        if ((finder.Find(&end) == ERR_SUCCESS && end <= decoder.Info()->FrameOffset(lastFrame)) ||
            file->GetPosition() != position) {
            std::abort();
        }
    }
    return 0;
}
