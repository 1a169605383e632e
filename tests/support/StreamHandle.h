#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "audiodec.h"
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

struct OggFamily {
    using Decoder = OggDecoder;
    static Decoder* New() { return OggDecoderNew(); }
    static void Delete(Decoder* d) { OggDecoderDelete(d); }
    static int SetSampleFormat(Decoder* d, int format) {
        return OggDecoderSetSampleFormat(d, format);
    }
    static bool Setup(Decoder* d, const char* path) { return OggDecoderSetup(d, path); }
    static bool SetupMemory(Decoder* d, const void* data, size_t bytes) {
        return OggDecoderSetupMemory(d, data, bytes);
    }
    static bool SetupIo(Decoder* d, const AudiodecIo* io, void* user) {
        return OggDecoderSetupIo(d, io, user);
    }
};

struct Mp3Family {
    using Decoder = MP3Decoder;
    static Decoder* New() { return MP3DecoderNew(); }
    static void Delete(Decoder* d) { MP3DecoderDelete(d); }
    static int SetSampleFormat(Decoder* d, int format) {
        return MP3DecoderSetSampleFormat(d, format);
    }
    static bool Setup(Decoder* d, const char* path) { return MP3DecoderSetup(d, path); }
    static bool SetupMemory(Decoder* d, const void* data, size_t bytes) {
        return MP3DecoderSetupMemory(d, data, bytes);
    }
    static bool SetupIo(Decoder* d, const AudiodecIo* io, void* user) {
        return MP3DecoderSetupIo(d, io, user);
    }
};

// A handle set up from one kind of input, with everything that input needs kept alive beside it.
// Callback reads hand out at most `chunk` bytes, so the decoder must follow short reads up.
template <class Family>
class StreamHandle {
  public:
    using Decoder = typename Family::Decoder;

    StreamHandle(const std::string& path, StreamInput input, int format, size_t chunk,
                 bool keepSourceFormat = false) {
        decoder_ = Family::New();
        if (decoder_ == nullptr) {
            ADD_FAILURE() << "New returned null";
            return;
        }
        if constexpr (std::is_same_v<Family, Mp3Family>) {
            EXPECT_EQ(MP3DecoderKeepSourceFormat(decoder_, keepSourceFormat), 0);
        }
        EXPECT_EQ(Family::SetSampleFormat(decoder_, format), 0);
        switch (input) {
            case StreamInput::Path:
                ok_ = Family::Setup(decoder_, path.c_str());
                break;
            case StreamInput::Memory:
                bytes_ = ReadFileBytes(path);
                ok_ = Family::SetupMemory(decoder_, bytes_.data(), bytes_.size());
                break;
            case StreamInput::SeekableIo:
            case StreamInput::UnseekableIo:
                host_ = std::make_unique<HostStream>(ReadFileBytes(path),
                                                     input == StreamInput::SeekableIo, chunk);
                ok_ = Family::SetupIo(decoder_, host_->Io(), host_->User());
                break;
        }
    }
    ~StreamHandle() { Family::Delete(decoder_); }
    StreamHandle(const StreamHandle&) = delete;
    StreamHandle& operator=(const StreamHandle&) = delete;

    Decoder* get() const { return decoder_; }
    bool ok() const { return ok_; }

  private:
    Decoder* decoder_ = nullptr;
    bool ok_ = false;
    std::vector<uint8_t> bytes_;
    std::unique_ptr<HostStream> host_;
};

}  // namespace audiodec::test
