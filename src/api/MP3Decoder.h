#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "audiodec.h"
#include "engine/ErrorCode.h"
#include "io/ByteSource.h"
#include "mp3/Acm.h"
#include "mp3/LocalMemory.h"
#include "mp3/Mp3Engine.h"
#include "mp3/Mp3StreamDecoder.h"

namespace audiodec {

struct LocalMemoryDeleter {
    void operator()(uint8_t* memory) const { LocalFree(memory); }
};
using LocalBuffer = std::unique_ptr<uint8_t, LocalMemoryDeleter>;

}  // namespace audiodec

// The MP3 handle. A file set up by path in the classic format is converted by a conversion stream
// from MPEG Layer-3 to 44.1 kHz 16-bit stereo PCM, fed with the file in chunks of kChunkBytes.
// Everything else (memory and host input, another sample format or the stream's own format, and
// any position after a seek) is served by the MP3 engine reading the input itself, which gives
// the same samples.
struct MP3Decoder {
    static constexpr uint32_t kChunkBytes = 522;
    // DecodeBlock's buffer when the stream decoder serves the handle from the start.
    static constexpr uint32_t kStreamBlockBytes = 16384;

    MP3Decoder() = default;
    virtual ~MP3Decoder();
    MP3Decoder(const MP3Decoder&) = delete;
    MP3Decoder& operator=(const MP3Decoder&) = delete;

    bool Setup(const char* path);
    bool SetupSource(std::unique_ptr<audiodec::ByteSource> source, audiodec::ErrorCode openError);
    uint8_t* Buffer() const { return pcmBuffer.get(); }
    int DecodeBlock();

    bool Ready() const { return converting_ || decoder_ != nullptr; }
    // Frames into destination in the output format: delivered, 0 at the end, < 0 an ErrorCode.
    int64_t Read(uint8_t* destination, int64_t frames);
    int64_t TotalFrames();
    int SeekFrame(int64_t frame);
    int64_t TellFrame() const;
    int OutputRate() const;
    int OutputChannels() const;
    // Keeps the latest failure as a public code; returns it.
    int Fail(int internal);
    // At the end of the output: a stream cut short of the length its header states leaves
    // AUDIODEC_E_DAMAGED on the handle.
    void CheckEnd();
    void NoteDamage();

    // Counts the codec drivers' MPEG Layer-3 format tags seen by the enumeration.
    int32_t mp3FormatTagCount = 0;
    audiodec::HACMSTREAM stream = nullptr;
    uint32_t pcmBufferSize = 0;
    audiodec::LocalBuffer pcmBuffer;
    audiodec::LocalBuffer mp3Buffer;
    audiodec::ACMSTREAMHEADER streamHeader{};
    std::ifstream file;

    // Chosen before Setup.
    audiodec::Mp3StreamDecoder::Options options;
    bool setUp = false;
    int lastError = AUDIODEC_OK;

  private:
    void Release();
    void ReleaseConversion();
    // The classic path's conversion stream and its buffers, and the file it is fed from.
    bool OpenConversion();
    bool OpenClassicFile(const char* path);
    int ConvertBlock();
    // The engine over the classic path's file, made when a seek, a length or the end check
    // needs it; null with *error set (ERR_SUCCESS when the handle has neither).
    audiodec::Mp3Engine* FileEngine(audiodec::ErrorCode* error);
    // The same with the failure kept on the handle.
    audiodec::Mp3Engine* StreamDecoder();
    // An engine over `source` in the handle's output format; null with *error set.
    std::unique_ptr<audiodec::Mp3Engine> OpenEngine(std::unique_ptr<audiodec::ByteSource> source,
                                                    audiodec::ErrorCode* error);

    uint32_t mp3Fill_ = 0;     // source bytes waiting at the start of the MP3 buffer
    bool fileEnded_ = false;   // the last read ran past the end of the file
    bool ended_ = false;       // everything has been delivered
    bool converting_ = false;  // the conversion stream serves the handle
    std::string path_;
    int64_t convertedFrames_ = 0;  // frames the conversion stream handed out
    uint32_t heldStart_ = 0;       // a converted block's bytes a Read left in the buffer
    uint32_t heldEnd_ = 0;
    std::unique_ptr<audiodec::Mp3Engine> decoder_;
    bool decoderActive_ = false;
};
