#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "ogg/OggEngine.h"
#include "support/HostStream.h"
#include "support/StreamHandle.h"
#include "support/TempDir.h"
#include "support/VorbisReference.h"

namespace audiodec::test {

// The handle's options (what OpenOggEngine opens with) and the classic face's.
OggOptions HandleOptions();
inline OggOptions ClassicOptions() {
    return OggOptions{};
}

// An Ogg engine opened over one kind of input, with what the input needs kept alive beside it
// (bytes opened by path are written to a file of their own first). Callback reads hand out at
// most `chunk` bytes.
class OpenedOgg {
  public:
    OpenedOgg(const std::string& path, StreamInput input, const OggOptions& ogg = HandleOptions(),
              SampleFormat format = SampleFormat::Default, size_t chunk = 777);
    OpenedOgg(std::vector<uint8_t> bytes, StreamInput input, const OggOptions& ogg,
              SampleFormat format = SampleFormat::Default, size_t chunk = 777);

    OggEngine* get() const { return engine_.get(); }
    OggEngine* operator->() const { return engine_.get(); }
    const Report& failure() const { return failure_; }

  private:
    void Open(StreamInput input, const OggOptions& ogg, SampleFormat format, size_t chunk);

    std::unique_ptr<TempDir> dir_;
    std::string path_;
    std::vector<uint8_t> bytes_;
    std::unique_ptr<HostStream> host_;
    Report failure_;
    // Declared last so that it goes first, before the input it reads.
    std::unique_ptr<OggEngine> engine_;
};

// Everything an engine delivers from where it is, in calls of seeded random sizes of up to
// `most` frames, each call's frames taken in the format Facts gave before it; a call that writes
// past the room that format needs fails the test.
struct EngineOutput {
    std::vector<uint8_t> pcm;
    int64_t frames = 0;
    // The Reports of the calls that had one, with the frame their call began at.
    struct Note {
        int64_t at = 0;
        ErrorCode code = ERR_SUCCESS;
        std::string message;
    };
    std::vector<Note> notes;
};
EngineOutput ReadEverything(Engine& engine, uint32_t seed, int most = 5000);

}  // namespace audiodec::test
