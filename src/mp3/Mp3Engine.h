#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "io/ByteSource.h"
#include "mp3/Mp3StreamDecoder.h"

namespace audiodec {

// MPEG audio through libmpg123: the stream's own rate and channels (or, with mp3ClassicOutput,
// the classic 44.1 kHz stereo of the MP3 family), gaplessly trimmed, sample-exact seeks on
// seekable input, the ID3 tags and pictures. A stream cut short of the length its Info tag
// states counts the missing frames as damage once its end is reached; damage met on the way
// (see FrameWatch) counts the frames not decoded from intact data, and names the frame.
class Mp3Engine : public Engine {
  public:
    Mp3Engine(std::unique_ptr<Mp3StreamDecoder> decoder, const EngineOptions& options);

    StreamFacts Facts() const override;
    int64_t Read(void* destination, int64_t frames) override;
    ErrorCode Seek(int64_t frame) override;
    int64_t Tell() const override { return decoder_->Tell(); }
    int64_t DamagedFrames() const override { return damaged_; }
    const Report& LastReport() const override { return report_; }
    const TagSet& Tags() const override { return tags_; }
    const std::vector<Picture>& Pictures() const override { return pictures_; }

    // What the MP3 family asks beyond the facts: the length with the cause when it is unknown
    // (ERR_UNSEEKABLE, ERR_UNSUPPORTED for streams joined together), and the output's layout.
    int64_t TotalFrames(ErrorCode* cause) { return decoder_->TotalFrames(cause); }
    size_t FrameBytes() const { return decoder_->FrameBytes(); }
    int OutputRate() const { return decoder_->OutputRate(); }
    int OutputChannels() const { return decoder_->OutputChannels(); }
    // The length the stream's own header states (its Info tag's frame count), trimmed as the
    // decoding trims and in the output's frames; -1 when it states none. Found once.
    int64_t StatedFrames();
    // Once Read has met the end: the frames of that length the stream did not hold, as it was
    // cut short; 0 before the end or without a stated length. Frames that held only the
    // encoder's padding are not missed, since the trimmed lengths are compared.
    int64_t MissingFrames();

  private:
    void NoteEnd();
    void NoteDamage();
    // A length stated at the stream's rate `rate`, in the output's frames.
    int64_t InOutputFrames(int64_t native, long rate) const;
    void Fail(ErrorCode code, const char* what);

    std::unique_ptr<Mp3StreamDecoder> decoder_;
    EngineOptions options_;
    TagSet tags_;
    std::vector<Picture> pictures_;
    Report report_;
    int64_t damaged_ = 0;
    int64_t lostCounted_ = 0;  // of them, frames damage took from the timeline
    int64_t stated_ = -2;      // not asked yet
    int64_t encoderDelay_ = 0;
    int64_t encoderPadding_ = 0;
    int firstBitrate_ = 0;
    bool endCounted_ = false;
    bool atEnd_ = false;  // the latest Read met the end

    friend std::unique_ptr<Engine> OpenMp3Engine(std::unique_ptr<ByteSource>, const EngineOptions&,
                                                 Report*);
};

// Opens MPEG audio at the source's position. Null with failure->code set: ERR_BAD_INPUT_FILE when
// the input holds no MPEG audio frame, ERR_OUT_OF_MEMORY, ERR_READ_FAILED, ...
std::unique_ptr<Engine> OpenMp3Engine(std::unique_ptr<ByteSource> source,
                                      const EngineOptions& options, Report* failure);
// The same, typed, for the MP3 family's handle.
std::unique_ptr<Mp3Engine> OpenMp3EngineForFamily(std::unique_ptr<ByteSource> source,
                                                  const EngineOptions& options, Report* failure);

}  // namespace audiodec
