#pragma once

#include <cstddef>
#include <memory>

#include "audiodec.h"

namespace audiodec::test {

// The calls of each decoder family that the helpers over any family need.
struct ApeFamily {
    using Decoder = ApeDecoder;
    static Decoder* New() { return ApeDecoderNew(); }
    static void Delete(Decoder* d) { ApeDecoderDelete(d); }
};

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

// A new decoder handle of one family, deleted with its owner (or at reset), however the test
// leaves its scope.
template <class Family>
class DecoderHandle {
  public:
    using Decoder = typename Family::Decoder;

    DecoderHandle() : decoder_(Family::New()) {}

    Decoder* get() const { return decoder_.get(); }
    // Deletes the handle now, to see what deleting it releases.
    void reset() { decoder_.reset(); }

  private:
    struct Deleter {
        void operator()(Decoder* d) const { Family::Delete(d); }
    };
    std::unique_ptr<Decoder, Deleter> decoder_;
};

using ApeHandle = DecoderHandle<ApeFamily>;
using OggHandle = DecoderHandle<OggFamily>;
using Mp3Handle = DecoderHandle<Mp3Family>;

}  // namespace audiodec::test
