#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/PcmConversion.h"
#include "io/ByteSource.h"
#include "ogg/DamageNotes.h"
#include "ogg/HoleTracker.h"
#include "ogg/OggInput.h"
#include "ogg/PageWatch.h"
#include "ogg/PcmQueue.h"
#include "ogg/VorbisFile.h"

namespace audiodec {

// Where the handle's Ogg engine differs from the classic face's, which keeps all of these off.
struct OggOptions {
    // A hole (pages lost, or damaged so that their checksum fails) is delivered as the silence
    // of the gap its granule positions show, so that the timeline and totalFrames hold, and is
    // named by its byte offset; packets and links that cannot be decoded are stepped over and
    // named, and a file whose later link's headers are damaged is read front to back; a failure
    // met after frames were delivered is returned by the next Read; a stream cut short is judged
    // on input that cannot seek too. Off: holes are skipped, undecodable packets fail the Read,
    // as the classic face has always done.
    bool fillHoles = false;
    // 3 to 8 channels delivered in WAV order, the order channelMask names; off: Vorbis order.
    bool wavOrder = false;
    // Facts name the format of the frames the next Read delivers (they are decoded ahead where
    // a chained file's next link may begin); off: the format of the frames delivered last.
    bool factsAhead = false;
};

// The Ogg Vorbis engine: libvorbisfile over a ByteSource, its comment header as tags and
// pictures, its damage found by a PageWatch beside it.
class OggEngine final : public Engine {
  public:
    static std::unique_ptr<OggEngine> Open(std::unique_ptr<ByteSource> source,
                                           const EngineOptions& options, const OggOptions& ogg,
                                           Report* failure);
    ~OggEngine() override;

    StreamFacts Facts() const override;
    int64_t Read(void* destination, int64_t frames) override;
    ErrorCode Seek(int64_t frame) override;
    int64_t Tell() const override;
    int64_t DamagedFrames() const override { return damaged_; }
    const Report& LastReport() const override { return report_; }
    const TagSet& Tags() const override { return tags_; }
    const std::vector<Picture>& Pictures() const override { return pictures_; }

    // What the classic face needs besides. ov_read's own result for a 16-bit block of up to
    // `bytes` bytes, while CanDecodeRaw (16-bit output, nothing decoded ahead).
    bool CanDecodeRaw() const { return sample_ == PcmSample::S16 && queue_.Empty(); }
    int DecodeRaw(uint8_t* block, int bytes);
    // ov_time_total and ov_pcm_total over all links: seconds, frames or a libvorbisfile code.
    double Seconds() const { return ov_time_total(file_.get(), -1); }
    int64_t PcmTotal() const { return ov_pcm_total(file_.get(), -1); }
    // The latest libvorbisfile code a decode failed with (0: none).
    long LastVorbisError() const { return lastVorbisError_; }

  private:
    enum class Step { Piece, End, Failed };
    // One Read's destination.
    struct Output {
        uint8_t* data = nullptr;
        int64_t wanted = 0;
        size_t capacity = 0;  // bytes: `wanted` frames of the format Facts gave before the call
        size_t written = 0;
        int64_t frames = 0;
        PcmQueue::Format format;
        bool stopped = false;  // full, or the next frames are of another format
    };

    OggEngine(std::unique_ptr<ByteSource> source, const EngineOptions& options,
              const OggOptions& ogg);
    ErrorCode OpenStream();
    int64_t Failed(ErrorCode code, std::string what);
    std::string UndecodableAt() const;
    bool Emit(Output& out);
    Step Refill();
    bool Queue(const VorbisFile::Piece& piece);
    Step AtEnd();
    void MetHole();
    bool StepOver();
    void FillGap(int64_t gap);
    void ReportEnd();
    ErrorCode Land(int64_t frame, int64_t total, std::string* why);
    void FinishRead(const Output& out);
    PcmQueue::Format Current() const;

    std::unique_ptr<ByteSource> source_;
    EngineOptions options_;
    OggOptions ogg_;
    PcmSample sample_;
    std::unique_ptr<PageWatch> watch_;  // when holes are filled
    std::unique_ptr<OggInput> input_;
    VorbisFile file_;
    PcmQueue queue_;
    HoleTracker holes_;

    bool seekable_ = false;
    int64_t total_ = -1;
    int bitrateKbps_ = 0;
    // The format of the frames delivered last (the first link's before any).
    int rate_ = 0;
    int channels_ = 0;
    int64_t position_ = 0;  // the frame the next Read delivers, on the timeline of the fill
    int64_t damaged_ = 0;

    Report report_;
    DamageNotes notes_;
    // A failure met after frames were delivered, for the next Read (holes filled only).
    ErrorCode pendingError_ = ERR_SUCCESS;
    ErrorCode failure_ = ERR_SUCCESS;  // of the latest Failed step
    long lastVorbisError_ = 0;
    int64_t lastFailureAt_ = -1;  // the byte offset of the latest failure stepped over
    bool shortfallFilled_ = false;
    bool endJudged_ = false;
    // How a seekable input's stream ends, read at the open.
    bool endKnown_ = false;
    PageWatch::Ending ending_;

    TagSet tags_;
    std::vector<Picture> pictures_;
};

// The handle's Ogg Vorbis engine (holes filled, WAV channel order, the facts of the next frames).
// The source is positioned at the start of the stream. Null with failure->code set:
// ERR_BAD_INPUT_FILE for no Ogg Vorbis stream, ERR_DAMAGED for one whose headers are damaged,
// ERR_READ_FAILED, ERR_OUT_OF_MEMORY, ...
std::unique_ptr<Engine> OpenOggEngine(std::unique_ptr<ByteSource> source,
                                      const EngineOptions& options, Report* failure);

}  // namespace audiodec
