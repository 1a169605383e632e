#pragma once

#include <cstdint>
#include <fstream>
#include <memory>

#include "audiodec.h"
#include "platform/Acm.h"
#include "platform/LocalMemory.h"

namespace audiodec {

struct LocalMemoryDeleter {
    void operator()(uint8_t* memory) const { LocalFree(memory); }
};
using LocalBuffer = std::unique_ptr<uint8_t, LocalMemoryDeleter>;

}  // namespace audiodec

// The MP3 handle: a conversion stream from MPEG Layer-3 to 44.1 kHz 16-bit stereo PCM, fed with
// the file in chunks of kChunkBytes.
struct MP3Decoder {
    static constexpr uint32_t kChunkBytes = 522;

    MP3Decoder() = default;
    virtual ~MP3Decoder();
    MP3Decoder(const MP3Decoder&) = delete;
    MP3Decoder& operator=(const MP3Decoder&) = delete;

    bool Setup(const char* path);
    uint8_t* Buffer() const { return pcmBuffer.get(); }
    int DecodeBlock();

    // Counts the codec drivers' MPEG Layer-3 format tags seen by the enumeration.
    int32_t mp3FormatTagCount = 0;
    audiodec::HACMSTREAM stream = nullptr;
    uint32_t pcmBufferSize = 0;
    audiodec::LocalBuffer pcmBuffer;
    audiodec::LocalBuffer mp3Buffer;
    audiodec::ACMSTREAMHEADER streamHeader{};
    std::ifstream file;

  private:
    void Release();

    uint32_t mp3Fill_ = 0;    // source bytes waiting at the start of the MP3 buffer
    bool fileEnded_ = false;  // the last read ran past the end of the file
    bool ended_ = false;      // everything has been delivered
};
