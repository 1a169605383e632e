#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CueSheet.h"
#include "Options.h"
#include "output/FlacWriter.h"
#include "output/PcmSink.h"
#include "output/SafeOutput.h"

namespace audiodec::cli {

enum class TrackFormat { Wav, Flac, Ape };

struct SplitOptions {
    CommonSettings common;
    std::string cue;
    TrackFormat format = TrackFormat::Wav;
    int flacLevel = 5;
};

// One output file: a stretch of the image and its tags.
struct TrackPlan {
    int number = 0;  // 0: the audio before the first track
    int64_t start = 0;
    int64_t end = 0;
    std::string path;
    std::string title;
    std::string artist;
};

// Writes the tracks one after the other as the image's PCM arrives.
class TrackSink final : public PcmSink {
  public:
    TrackSink(const SplitOptions& options, const std::vector<TrackPlan>& tracks,
              const CueSheet& sheet, const std::string& image)
        : options_(options), tracks_(tracks), sheet_(sheet), image_(image) {}

    bool Put(const uint8_t* data, size_t bytes, const PcmFormat& format) override;

    // After the decode: the status, the tracks written named.
    int Status() const { return status_; }
    size_t Written() const { return written_; }

  private:
    bool OpenTrack();
    bool Write(const uint8_t* data, size_t bytes);
    bool WriteFailed();
    bool CloseTrack();
    // The track's tags as Vorbis comment names.
    std::vector<std::pair<std::string, std::string>> Tags(const TrackPlan& track) const;

    const SplitOptions& options_;
    const std::vector<TrackPlan>& tracks_;
    const CueSheet& sheet_;
    std::string image_;
    PcmFormat format_;
    size_t current_ = 0;
    int64_t position_ = 0;
    bool open_ = false;
    std::unique_ptr<SafeOutput> out_;
    std::unique_ptr<FlacMetadata> metadata_;
    std::unique_ptr<FlacWriter> flac_;
    std::vector<uint8_t> pcm_;
    int status_ = kExitOk;
    size_t written_ = 0;
};

}  // namespace audiodec::cli
