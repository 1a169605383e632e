/*
 * Opens an Ogg engine over a file, a block of memory or host callbacks, then reads it to its end
 * while checking how it behaves. Both constructors first bring the input into the form its kind
 * needs, and one shared step then builds the source and opens the engine over it. The reading loop
 * calls the engine until it returns nothing more, gathering PCM, frame counts and reports for the
 * caller to compare.
 */
#include "OggEngineInput.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "api/HostIo.h"
#include "io/ByteSource.h"
#include "support/TempDir.h"

namespace audiodec::test {

OggOptions HandleOptions() {
    OggOptions ogg;
    ogg.fillHoles = true;
    ogg.wavOrder = true;
    ogg.factsAhead = true;
    return ogg;
}

OpenedOgg::OpenedOgg(const std::string& path, StreamInput input, const OggOptions& ogg,
                     SampleFormat format, size_t chunk)
    : path_(path) {
    // A path is opened by the engine's own file source, while the other kinds are served from
    // bytes_, which must be filled before Open.
    if (input != StreamInput::Path) {
        bytes_ = ReadFileBytes(path);
    }
    Open(input, ogg, format, chunk);
}

OpenedOgg::OpenedOgg(std::vector<uint8_t> bytes, StreamInput input, const OggOptions& ogg,
                     SampleFormat format, size_t chunk)
    : bytes_(std::move(bytes)) {
    if (input == StreamInput::Path) {
        dir_ = std::make_unique<TempDir>();
        path_ = dir_->File("input.ogg");
        WriteFileBytes(path_, bytes_);
    }
    Open(input, ogg, format, chunk);
}

void OpenedOgg::Open(StreamInput input, const OggOptions& ogg, SampleFormat format, size_t chunk) {
    std::unique_ptr<ByteSource> source;
    ErrorCode error = ERR_SUCCESS;
    switch (input) {
        case StreamInput::Path:
            source = OpenFileSource(path_.c_str(), &error);
            break;
        case StreamInput::Memory:
            source = OpenMemorySource(bytes_.data(), bytes_.size());
            break;
        case StreamInput::SeekableIo:
        case StreamInput::UnseekableIo:
            // Both callback kinds share one host; the flag alone decides whether it can be sought
            // in.
            host_ = std::make_unique<HostStream>(bytes_, input == StreamInput::SeekableIo, chunk);
            source = OpenHostSource(*host_->Io(), host_->User());
            break;
    }
    EngineOptions options;
    options.sampleFormat = format;
    engine_ = OggEngine::Open(std::move(source), options, ogg, &failure_);
}

EngineOutput ReadEverything(Engine& engine, uint32_t seed, int most) {
    std::mt19937 random(seed);
    // At least one frame is asked for, so a return of 0 means the end and not an empty request.
    std::uniform_int_distribution<int> size(1, most);
    EngineOutput out;
    for (int calls = 0; calls < 1000000; ++calls) {
        const StreamFacts before = engine.Facts();
        const size_t frameBytes =
            static_cast<size_t>(before.channels) * static_cast<size_t>(before.bitsPerSample / 8);
        const int frames = size(random);
        // Ten frames of 16-bit stereo take 40 bytes, so bytes 40 to 103 must still hold 0xA5 after
        // the call.
        std::vector<uint8_t> room(static_cast<size_t>(frames) * frameBytes + 64, 0xA5);
        const int64_t got = engine.Read(room.data(), frames);
        const Report& report = engine.LastReport();
        // Noted before the end is checked and before frames grows, so a report from the final call
        // is kept and carries the frame its call began at.
        if (report.code != ERR_SUCCESS) {
            out.notes.push_back({out.frames, report.code, report.message});
        }
        for (size_t i = room.size() - 64; i < room.size(); ++i) {
            if (room[i] != 0xA5) {
                ADD_FAILURE() << "Read wrote past the room of the format Facts gave";
                return out;
            }
        }
        if (got <= 0) {
            EXPECT_EQ(got, 0) << "Read failed: " << report.message;
            break;
        }
        EXPECT_LE(got, frames);
        // Taken as frames of the format named before the call: a call that delivered another
        // shows in the PCM the caller compares.
        out.pcm.insert(out.pcm.end(), room.begin(),
                       room.begin() + static_cast<long>(static_cast<size_t>(got) * frameBytes));
        out.frames += got;
    }
    return out;
}

}  // namespace audiodec::test
