#include "OggEngineInput.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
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
    std::uniform_int_distribution<int> size(1, most);
    EngineOutput out;
    for (int calls = 0; calls < 1000000; ++calls) {
        const StreamFacts before = engine.Facts();
        const size_t frameBytes =
            static_cast<size_t>(before.channels) * static_cast<size_t>(before.bitsPerSample / 8);
        const int frames = size(random);
        std::vector<uint8_t> room(static_cast<size_t>(frames) * frameBytes + 64, 0xA5);
        const int64_t got = engine.Read(room.data(), frames);
        const Report& report = engine.LastReport();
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

DirectDecode DecodeDirectly(const std::string& path, bool floats) {
    DirectDecode out;
    OggVorbis_File file;
    if (ov_fopen(path.c_str(), &file) != 0) {
        ADD_FAILURE() << "libvorbisfile cannot open " << path;
        return out;
    }
    std::vector<char> buffer(65536);
    for (int section = 0;;) {
        long frames = 0;
        int channels = 0;
        if (floats) {
            float** pcm = nullptr;
            frames = ov_read_float(&file, &pcm, 4096, &section);
            channels = frames > 0 ? ov_info(&file, section)->channels : 0;
            for (long f = 0; f < frames; ++f) {
                for (int c = 0; c < channels; ++c) {
                    const auto* bytes = reinterpret_cast<const uint8_t*>(&pcm[c][f]);
                    out.pcm.insert(out.pcm.end(), bytes, bytes + 4);
                }
            }
        } else {
            const long bytes =
                ov_read(&file, buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &section);
            channels = bytes > 0 ? ov_info(&file, section)->channels : 0;
            frames = bytes > 0 ? bytes / (2 * channels) : bytes;
            if (bytes > 0) {
                out.pcm.insert(out.pcm.end(), buffer.begin(), buffer.begin() + bytes);
            }
        }
        if (frames == 0) {
            break;
        }
        out.frameChannels.insert(out.frameChannels.end(), static_cast<size_t>(std::max(0L, frames)),
                                 channels);
    }
    ov_clear(&file);
    return out;
}

void SetPageChecksum(uint8_t* page, size_t size) {
    ogg_page raw{};
    raw.header = page;
    raw.header_len = 27 + page[26];
    raw.body = page + raw.header_len;
    raw.body_len = static_cast<long>(size) - raw.header_len;
    ogg_page_checksum_set(&raw);
}

std::vector<OggPage> PagesOf(const std::vector<uint8_t>& file) {
    std::vector<OggPage> pages;
    for (size_t at = 0; at + 27 <= file.size() && std::memcmp(&file[at], "OggS", 4) == 0;) {
        OggPage page;
        page.offset = at;
        const size_t segments = file[at + 26];
        page.size = 27 + segments;
        for (size_t s = 0; s < segments && at + 27 + s < file.size(); ++s) {
            page.size += file[at + 27 + s];
        }
        if (at + page.size > file.size()) {
            break;
        }
        std::memcpy(&page.granule, &file[at + 6], 8);
        std::memcpy(&page.sequence, &file[at + 18], 4);
        pages.push_back(page);
        at += page.size;
    }
    return pages;
}

}  // namespace audiodec::test
