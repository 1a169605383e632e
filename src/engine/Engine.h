#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ErrorCode.h"
#include "engine/SampleFormat.h"
#include "engine/TagSet.h"

namespace audiodec {

// What every format's engine is opened with. The handle's options, checked and defaulted.
struct EngineOptions {
    SampleFormat sampleFormat = SampleFormat::Default;
    // MP3 only: the classic 44.1 kHz stereo output instead of the stream's own rate and channels.
    bool mp3ClassicOutput = false;
    // Worker threads the engine may start for decoding ahead; 0 or 1: none.
    int threads = 0;
};

// The facts of the frames the next Read delivers. A stream that changes its rate or channels
// on the way (a chained Ogg file, MP3 files joined together) changes them between two Reads.
struct StreamFacts {
    int sampleRate = 0;
    int channels = 0;
    // Of the output in its sample format: 8, 16 or 24 for DEFAULT APE, 16 for DEFAULT Ogg and
    // MP3, 32 for F32 and S32.
    int bitsPerSample = 0;
    // The stream's own depth; 0 for lossy formats.
    int sourceBitsPerSample = 0;
    SampleFormat sampleFormat = SampleFormat::Default;
    // WAVE_FORMAT_EXTENSIBLE speaker positions of the delivered channel order.
    uint32_t channelMask = 0;
    // Exactly the frames Read delivers from the start in all; -1 when unknown.
    int64_t totalFrames = -1;
    bool seekable = false;
    // Of the audio data alone: tags and pictures are not counted. 0 when unknown.
    int bitrateKbps = 0;
    // The gapless trim that was applied (MP3); 0 where the stream states none.
    int64_t encoderDelay = 0;
    int64_t encoderPadding = 0;
    // APE only; 0 otherwise.
    int apeFileVersion = 0;
    int apeCompressionLevel = 0;
};

// What went wrong in the latest call, for a host to show: the cause and where it is, as one
// sentence ("Ogg page checksum mismatch at byte 130000", "APE frame 12 of 40 failed its CRC").
struct Report {
    ErrorCode code = ERR_SUCCESS;
    std::string message;

    void Clear() {
        code = ERR_SUCCESS;
        message.clear();
    }
};

// A picture of the file's tags. type is the ID3/FLAC picture type (3: front cover).
struct Picture {
    int type = 0;
    std::string mime;
    std::string description;
    std::vector<uint8_t> data;
};

// One format's decoder behind the one interface the handle, the classic faces and the tools
// stand on. An engine is made by its format's Open function over a ByteSource (see the format
// folders) and owns everything it reads from. It is used by one thread at a time.
//
// Damage never goes unnoticed: frames that could not be decoded from intact data are delivered
// as fill so that the timeline and totalFrames hold (APE frames that fail their CRC, Ogg holes),
// counted by DamagedFrames, and named by the Report of the call that delivered them. A stream
// cut short counts its missing frames once its end is reached.
class Engine {
  public:
    virtual ~Engine() = default;

    virtual StreamFacts Facts() const = 0;
    // Up to `frames` whole frames into destination, room for frames of the format Facts gave
    // before the call: frames delivered, 0 at the end, or a negative ErrorCode (-ERR_...). One
    // call never spans a change of format. The Report says what the call met (damage included,
    // also when frames were delivered).
    virtual int64_t Read(void* destination, int64_t frames) = 0;
    // Sample-exact: the next Read delivers the frames a decode from the start delivers from
    // `frame` on. ERR_BAD_ARGUMENT outside [0, totalFrames], ERR_UNSEEKABLE on a stream.
    virtual ErrorCode Seek(int64_t frame) = 0;
    // The frame the next Read delivers.
    virtual int64_t Tell() const = 0;
    // Sample frames so far not decoded from intact data.
    virtual int64_t DamagedFrames() const = 0;
    // The outcome of the latest Read or Seek (or of the open).
    virtual const Report& LastReport() const = 0;

    // The file's text fields in the common vocabulary (see TagSet) and its pictures. They are
    // known once the engine is open, except where a stream read front to back keeps its tag at
    // its end (APE): they are added when that end is reached, and change no more.
    virtual const TagSet& Tags() const = 0;
    virtual const std::vector<Picture>& Pictures() const = 0;
};

}  // namespace audiodec
