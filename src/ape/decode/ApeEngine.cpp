/*
 * Adapts an APE decompressor to the Engine interface: opening builds the decompressor from a byte
 * source, and the engine then serves reads, seeks, facts and tags from it. Damage met while
 * decoding does not stop a read; it is added to a running total and described in a report that
 * each read or seek clears first. Files cut short are recognised at construction by comparing
 * frame offsets with the file length, and what is missing is settled when a read first returns
 * nothing. Input that cannot be sought takes another path: seeking is refused, and its tag is
 * looked for once the audio has ended.
 */
#include "ape/decode/ApeEngine.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "ape/decode/ApeEngineTags.h"
#include "ape/decode/ApeFile.h"
#include "ape/decode/CAPEDecompress.h"
#include "ape/info/CAPEInfo.h"
#include "engine/ChannelMask.h"
#include "io/HistorySource.h"

namespace audiodec {

namespace {

// The end of a stream kept for its tag: the largest tag a reader takes, its footer and an ID3v1
// tag behind it.
constexpr size_t kStreamTailBytes = (size_t{16} << 20) + 32 + 128;

class ApeEngine final : public Engine {
  public:
    ApeEngine(std::unique_ptr<CAPEDecompress> decompress, SampleFormat format,
              HistorySource* stream)
        : decompress_(std::move(decompress)), format_(format), stream_(stream) {
        // The order matters: FindTruncation returns at once while frameCount_ is still 0.
        const APEStreamInfo& facts = decompress_->Info()->Facts();
        frameCount_ = facts.frameCount;
        FindTruncation(facts);
        CollectApeTags(decompress_->Info()->Tag(), &tags_, &pictures_);
    }

    StreamFacts Facts() const override;
    int64_t Read(void* destination, int64_t frames) override;
    ErrorCode Seek(int64_t frame) override;
    int64_t Tell() const override { return decompress_->Position(); }
    int64_t DamagedFrames() const override { return damagedFrames_; }
    const Report& LastReport() const override { return report_; }
    const TagSet& Tags() const override { return tags_; }
    const std::vector<Picture>& Pictures() const override { return pictures_; }

  private:
    void FindTruncation(const APEStreamInfo& facts);
    void NoteDamage(int32_t frame, bool lostToInput);
    void ReadStreamTail();
    void CountMissingAtTheEnd();
    int Bitrate() const;

    std::unique_ptr<CAPEDecompress> decompress_;
    SampleFormat format_;
    // Not owned, and must stay valid as long as the engine. Null means the input can be sought;
    // non-null turns off truncation checks and seeking.
    HistorySource* stream_;
    // Counts APE frames, each holding many blocks. In Read, Seek, Tell and damagedFrames_ a frame
    // is one block, a sample for each channel.
    int32_t frameCount_ = 0;
    // The first frame that lies wholly past the end of a file cut short, and the bytes missing
    // behind it; -1 for a whole file.
    int32_t firstMissingFrame_ = -1;
    int64_t missingBytes_ = 0;
    // Blocks of the missing frames counted so far as they were delivered as fill.
    int64_t missingCounted_ = 0;
    // Set by the first read that finds nothing left and kept through later seeks, so the
    // accounting at the end runs once per engine.
    bool endReached_ = false;
    bool tailRead_ = false;
    int64_t damagedFrames_ = 0;
    Report report_;
    TagSet tags_;
    std::vector<Picture> pictures_;
};

void ApeEngine::FindTruncation(const APEStreamInfo& facts) {
    CAPEInfo& info = *decompress_->Info();
    if (stream_ != nullptr || facts.fileLength <= 0 || frameCount_ <= 0) {
        return;
    }
    // A frame counts as missing only when its start lies at or past the end. With offsets 100,
    // 600, 1000, 1400 and a length of 1000, index 2 is the first; a frame that starts earlier but
    // is cut inside is not included.
    for (int32_t frame = 0; frame < frameCount_; ++frame) {
        if (info.FrameOffset(frame) >= facts.fileLength) {
            firstMissingFrame_ = frame;
            break;
        }
    }
    if (firstMissingFrame_ < 0) {
        return;
    }
    // Where the frames should end, where the header says; the last frame's start otherwise.
    const int64_t expectedEnd = facts.frameDataLength > 0
                                    ? info.FrameOffset(0) + facts.frameDataLength
                                    : info.FrameOffset(frameCount_ - 1);
    // With a first offset of 100, 1700 bytes of frame data and a length of 1000, this gives 800.
    // Without a header length, the last frame's own size is unknown here, so the result is a lower
    // bound.
    missingBytes_ = std::max<int64_t>(expectedEnd - facts.fileLength, 0);
}

StreamFacts ApeEngine::Facts() const {
    const APEStreamInfo& facts = decompress_->Info()->Facts();
    StreamFacts out;
    out.sampleRate = facts.sampleRate;
    out.channels = facts.channelCount;
    out.sourceBitsPerSample = facts.bitsPerSample;
    out.bitsPerSample = format_ == SampleFormat::Default ? facts.bitsPerSample : 32;
    out.sampleFormat = format_;
    out.channelMask = DefaultChannelMask(facts.channelCount);
    out.totalFrames = decompress_->RangeBlocks();
    out.seekable = stream_ == nullptr;
    out.bitrateKbps = Bitrate();
    out.apeFileVersion = facts.fileVersion;
    out.apeCompressionLevel = facts.compressionLevel;
    return out;
}

// The frames' bytes alone over the playing time: headers, seek table and tags are not counted.
int ApeEngine::Bitrate() const {
    CAPEInfo& info = *decompress_->Info();
    const APEStreamInfo& facts = info.Facts();
    if (facts.sampleRate <= 0 || facts.blockCount <= 0 || frameCount_ <= 0) {
        return 0;
    }
    // Without a length in the header, the span from the first frame's start to the last frame's
    // end stands in for it.
    int64_t bytes = facts.frameDataLength;
    if (bytes <= 0) {
        const int64_t last = info.FrameBytes(frameCount_ - 1);
        if (last < 0) {
            return 0;
        }
        bytes = info.FrameOffset(frameCount_ - 1) + last - info.FrameOffset(0);
    }
    const double seconds = static_cast<double>(facts.blockCount) / facts.sampleRate;
    // For example, 1,000,000 bytes over 441,000 blocks at 44,100 Hz last 10 seconds, which gives
    // 800 kbps.
    return static_cast<int>(std::lround(static_cast<double>(bytes) * 8.0 / seconds / 1000.0));
}

// Charges the whole frame's blocks to the total, then picks one cause. Truncation is tested first,
// so a frame past the end of the file is reported as missing whatever lostToInput says. Frame
// numbers are zero-based here and one-based in messages.
void ApeEngine::NoteDamage(int32_t frame, bool lostToInput) {
    const int32_t blocks = decompress_->Info()->FrameBlocks(frame);
    damagedFrames_ += blocks;
    if (firstMissingFrame_ >= 0 && frame >= firstMissingFrame_) {
        missingCounted_ += blocks;
    }
    const std::string of = std::to_string(frame + 1) + " of " + std::to_string(frameCount_);
    if (firstMissingFrame_ >= 0 && frame >= firstMissingFrame_) {
        report_.code = ERR_DAMAGED;
        report_.message = "APE file truncated: frames " + std::to_string(firstMissingFrame_ + 1) +
                          " to " + std::to_string(frameCount_) + " missing (" +
                          std::to_string(missingBytes_) + " bytes)";
    } else if (lostToInput) {
        report_.code = ERR_READ_FAILED;
        report_.message = "APE frame " + of + " could not be read: the input failed";
    } else {
        report_.code = ERR_BAD_CHECKSUM;
        report_.message = "APE frame " + of + " failed its CRC";
    }
}

int64_t ApeEngine::Read(void* destination, int64_t frames) {
    report_.Clear();
    if (frames < 0 || (frames > 0 && destination == nullptr)) {
        report_.code = ERR_BAD_ARGUMENT;
        return -ERR_BAD_ARGUMENT;
    }
    CAPEDecompress& d = *decompress_;
    // The decompressor's counters only tell of new damage by comparison, so both are taken before
    // the blocks are fetched.
    const int64_t damagedBefore = d.DamagedFramesDelivered();
    const int64_t lostBefore = d.FramesLostToInput();
    int64_t retrieved = 0;
    const int result = ReadApeBlocks(d, destination, format_, frames, &retrieved,
                                     CAPEDecompress::Schedule::OnDemand);
    // A bad checksum is let through, since the blocks still count as delivered and the damage goes
    // into the report. Other errors come back negated, which keeps them apart from a block count
    // or the 0 at the end.
    if (result != 0 && result != ERR_BAD_CHECKSUM) {
        report_.code = static_cast<ErrorCode>(result);
        report_.message = "the APE decoder could not start";
        return -result;
    }
    if (d.DamagedFramesDelivered() != damagedBefore) {
        NoteDamage(d.LastDeliveredDamage(), d.FramesLostToInput() != lostBefore);
    }
    // A request for zero frames also retrieves nothing, so it must not be taken for the end.
    if (retrieved == 0 && frames > 0 && !endReached_) {
        endReached_ = true;
        CountMissingAtTheEnd();
        if (stream_ != nullptr && !tailRead_) {
            ReadStreamTail();
        }
    }
    return retrieved;
}

// The frames of a file cut short that lie past its end all count once the end is reached,
// however the decoder delivered them.
void ApeEngine::CountMissingAtTheEnd() {
    if (firstMissingFrame_ < 0) {
        return;
    }
    CAPEInfo& info = *decompress_->Info();
    int64_t missing = 0;
    for (int32_t frame = firstMissingFrame_; frame < frameCount_; ++frame) {
        missing += info.FrameBlocks(frame);
    }
    // Adds only what NoteDamage has not charged yet. If the missing frames hold 1000, 1000 and 400
    // blocks and 1000 are already counted, 1400 are added.
    damagedFrames_ += std::max<int64_t>(missing - missingCounted_, 0);
    missingCounted_ = missing;
    report_.code = ERR_DAMAGED;
    report_.message = "APE file truncated: frames " + std::to_string(firstMissingFrame_ + 1) +
                      " to " + std::to_string(frameCount_) + " missing (" +
                      std::to_string(missingBytes_) + " bytes)";
}

// Everything the stream holds past what the frames took, its last bytes kept for the tag.
void ApeEngine::ReadStreamTail() {
    tailRead_ = true;
    std::vector<uint8_t> tail;
    std::vector<uint8_t> piece(size_t{1} << 16);
    // Moves the stream's position, which is harmless only because decoding has finished. Starting
    // at the oldest byte held takes in bytes the decoder already read past. If that fails, the
    // tags stay as they were and nothing is reported.
    if (stream_->Seek(stream_->OldestKept(), 0) < 0) {
        return;
    }
    int64_t got;
    while ((got = stream_->Read(piece.data(), static_cast<int64_t>(piece.size()))) > 0) {
        tail.insert(tail.end(), piece.begin(), piece.begin() + got);
        // Trimming only at twice the limit means more than 16 MiB must arrive between two trims,
        // so the costly move to the front is rare. Memory use stays bounded however long the
        // stream runs on.
        if (tail.size() > 2 * kStreamTailBytes) {
            tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(kStreamTailBytes));
        }
    }
    // A failure here affects only the tag: Read still returns 0, with the error left in the
    // report.
    if (got < 0) {
        report_.code = ERR_READ_FAILED;
        report_.message = "the end of the APE stream could not be read for its tag";
        return;
    }
    if (tail.size() > kStreamTailBytes) {
        tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(kStreamTailBytes));
    }
    CollectApeTagsFromTail(tail, &tags_, &pictures_);
}

ErrorCode ApeEngine::Seek(int64_t frame) {
    report_.Clear();
    if (stream_ != nullptr) {
        report_.code = ERR_UNSEEKABLE;
        return ERR_UNSEEKABLE;
    }
    const int result = decompress_->SeekExact(frame);
    if (result != 0) {
        // Every failure other than a bad argument is folded into a read failure.
        report_.code = result == ERR_BAD_ARGUMENT ? ERR_BAD_ARGUMENT : ERR_READ_FAILED;
        report_.message = result == ERR_BAD_ARGUMENT ? "" : "the APE file cannot be read there";
    }
    return report_.code;
}

std::unique_ptr<Engine> Open(std::unique_ptr<ByteSource> source, const EngineOptions& options,
                             Report* failure) {
    ApeFile file = OpenApeFile(std::move(source), &failure->code);
    if (!file.io) {
        return nullptr;
    }
    int error = 0;
    // Only file.io is moved away; file.stream is still needed for the decoder and the engine. The
    // error from this constructor is passed on to StartApeDecoder instead of being tested here.
    auto info = std::make_unique<CAPEInfo>(&error, std::move(file.io), file.readTagNow);
    std::unique_ptr<CAPEDecompress> decompress =
        StartApeDecoder(std::move(info), error, file.stream, options.sampleFormat, DetectCpuLevel(),
                        &failure->code);
    if (!decompress) {
        return nullptr;
    }
    if (decompress->SetThreads(options.threads) != 0) {
        failure->code = ERR_BAD_ARGUMENT;
        return nullptr;
    }
    return std::make_unique<ApeEngine>(std::move(decompress), options.sampleFormat, file.stream);
}

const char* OpenFailureText(ErrorCode code) {
    switch (code) {
        case ERR_BAD_INPUT_FILE:
            return "no APE stream";
        case ERR_DAMAGED:
            return "the APE header is damaged";
        case ERR_UNSUPPORTED:
            return "an APE version or layout this library does not decode";
        case ERR_TOO_LARGE:
            return "APE frames too large to decode";
        case ERR_OUT_OF_MEMORY:
            return "out of memory opening the APE stream";
        default:
            return "the APE stream could not be read";
    }
}

}  // namespace

// The failure report must not be null, as it is cleared before anything else. Running out of
// memory and codec errors become codes; other exceptions pass through to the caller. A missing
// source returns early with a code but no message.
std::unique_ptr<Engine> OpenApeEngine(std::unique_ptr<ByteSource> source,
                                      const EngineOptions& options, Report* failure) {
    failure->Clear();
    if (!source) {
        failure->code = ERR_BAD_ARGUMENT;
        return nullptr;
    }
    std::unique_ptr<Engine> engine;
    try {
        engine = Open(std::move(source), options, failure);
    } catch (const std::bad_alloc&) {
        failure->code = ERR_OUT_OF_MEMORY;
    } catch (const CodecError& error) {
        failure->code = error.Code();
    }
    // The general text fills in only where no step has left a message of its own.
    if (!engine && failure->message.empty()) {
        failure->message = OpenFailureText(failure->code);
    }
    return engine;
}

}  // namespace audiodec
