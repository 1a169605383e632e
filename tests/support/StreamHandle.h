#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "audiodec.h"
#include "support/DecoderHandle.h"
#include "support/HostStream.h"
#include "support/TempDir.h"

namespace audiodec::test {

// The inputs an Ogg Vorbis or MP3 handle can be set up from.
enum class StreamInput { Path, Memory, SeekableIo, UnseekableIo };
inline constexpr StreamInput kStreamInputs[] = {StreamInput::Path, StreamInput::Memory,
                                                StreamInput::SeekableIo, StreamInput::UnseekableIo};

inline const char* Name(StreamInput input) {
    switch (input) {
        case StreamInput::Path:
            return "path";
        case StreamInput::Memory:
            return "memory";
        case StreamInput::SeekableIo:
            return "seekable callbacks";
        case StreamInput::UnseekableIo:
            return "unseekable callbacks";
    }
    return "?";
}

// A handle set up from one kind of input, with everything that input needs kept alive beside it.
// Callback reads hand out at most `chunk` bytes, so the decoder must follow short reads up.
template <class Family>
class StreamHandle {
  public:
    using Decoder = typename Family::Decoder;

    StreamHandle(const std::string& path, StreamInput input, int format, size_t chunk,
                 bool keepSourceFormat = false) {
        if (!Prepare(format, keepSourceFormat)) {
            return;
        }
        if (input == StreamInput::Path) {
            ok_ = Family::Setup(get(), path.c_str());
        } else {
            Open(ReadFileBytes(path), input, chunk);
        }
    }
    // Over bytes already in memory: given as they are, or through the callbacks.
    StreamHandle(std::vector<uint8_t> bytes, StreamInput input, int format, size_t chunk,
                 bool keepSourceFormat = false) {
        if (Prepare(format, keepSourceFormat)) {
            Open(std::move(bytes), input, chunk);
        }
    }

    Decoder* get() const { return handle_.get(); }
    bool ok() const { return ok_; }

  private:
    bool Prepare(int format, bool keepSourceFormat) {
        if (get() == nullptr) {
            ADD_FAILURE() << "New returned null";
            return false;
        }
        if constexpr (std::is_same_v<Family, Mp3Family>) {
            EXPECT_EQ(MP3DecoderKeepSourceFormat(get(), keepSourceFormat), 0);
        }
        EXPECT_EQ(Family::SetSampleFormat(get(), format), 0);
        return true;
    }

    void Open(std::vector<uint8_t> bytes, StreamInput input, size_t chunk) {
        switch (input) {
            case StreamInput::Path:
                ADD_FAILURE() << "bytes in memory have no path";
                break;
            case StreamInput::Memory:
                bytes_ = std::move(bytes);
                ok_ = Family::SetupMemory(get(), bytes_.data(), bytes_.size());
                break;
            case StreamInput::SeekableIo:
            case StreamInput::UnseekableIo:
                host_ = std::make_unique<HostStream>(std::move(bytes),
                                                     input == StreamInput::SeekableIo, chunk);
                ok_ = Family::SetupIo(get(), host_->Io(), host_->User());
                break;
        }
    }

    bool ok_ = false;
    std::vector<uint8_t> bytes_;
    std::unique_ptr<HostStream> host_;
    // Declared last so that it is deleted first, before the input it reads from.
    DecoderHandle<Family> handle_;
};

}  // namespace audiodec::test
