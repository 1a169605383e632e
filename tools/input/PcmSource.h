#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audiodec.h"
#include "input/Formats.h"

namespace audiodec::cli {

// The library's handles, owned from the moment they are made, so that nothing thrown later
// loses one.
template <typename Handle, void (*Delete)(Handle*)>
struct HandleDeleter {
    void operator()(Handle* handle) const { Delete(handle); }
};
using ApeHandle = std::unique_ptr<ApeDecoder, HandleDeleter<ApeDecoder, ApeDecoderDelete>>;
using OggHandle = std::unique_ptr<OggDecoder, HandleDeleter<OggDecoder, OggDecoderDelete>>;
using Mp3Handle = std::unique_ptr<MP3Decoder, HandleDeleter<MP3Decoder, MP3DecoderDelete>>;

struct PcmFormat {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 16;
    // WAV speaker positions of the channels in the order delivered; 0: the plain order of a
    // canonical WAV file (mono, or left and right).
    uint32_t channelMask = 0;

    int BlockAlign() const { return channels * (bitsPerSample / 8); }
    bool operator==(const PcmFormat&) const = default;
};

// Damage met while decoding, where the output has it.
struct Damage {
    int64_t frame = 0;  // the first sample frame of the output it touches
    int apeFrame = -1;  // the APE frame (0 is the first) that became fill; -1 for streams
    std::string what;   // for streams: what the library or the page check said
};

// A decoder of one of the library's three families behind one bulk reading loop. Everything
// the tool decodes goes through it; this is the one place that knows how the library is called.
class PcmSource {
  public:
    virtual ~PcmSource() = default;
    // The format of the frames the latest Read delivered (before any Read: of the first ones).
    // A chained Ogg file may change it from one Read to the next; one Read never spans two.
    virtual PcmFormat Format() const = 0;
    // Exactly the frames Read delivers from the start in all; -1 when not known.
    virtual int64_t TotalFrames() = 0;
    // Positions the next Read at frame, sample-exact. False with Reason() set.
    virtual bool Seek(int64_t frame) = 0;
    // Up to frames whole frames into destination (room for frames * Format().BlockAlign()
    // bytes, the format before the call): the number delivered, in the format Format() gives
    // after the call; 0 at the end; -1 when decoding cannot go on (Reason() says why).
    virtual int Read(uint8_t* destination, int frames) = 0;
    // The frame the next Read delivers.
    int64_t Position() const { return position_; }
    // Damage seen so far, in order.
    const std::vector<Damage>& Damages() const { return damages_; }
    // What the check of the stream's own framing covered, once the end was reached ("12 pages
    // checked"); empty when there was none.
    const std::string& FramingSummary() const { return framing_; }
    const std::string& Reason() const { return reason_; }

  protected:
    int64_t position_ = 0;
    std::vector<Damage> damages_;
    std::string reason_;
    std::string framing_;
};

// Standard input as a stream for a family's SetupIo: the bytes read to recognise it, replayed,
// then the rest of the pipe. Read once, front to back.
class PipeInput {
  public:
    std::vector<uint8_t> head;
    // The callbacks; seek and tell are null: a pipe cannot seek.
    static AudiodecIo Io();
    // Keeps the last `bytes` of what passes from now on (an APE file's tag lies at the end of
    // the pipe).
    // Its memory is taken now, so that no read the library asks for allocates.
    void KeepTail(size_t bytes) {
        tail_.reserve(bytes);
        tailBytes_ = bytes;
    }
    // Reads the rest of the pipe, kept like the rest; false when a read fails.
    bool ReadToEnd();
    // The last bytes the pipe held, at most those asked for; whether they are all it held.
    std::vector<uint8_t> Tail(bool* whole) const;

  private:
    static int64_t Read(void* user, void* buffer, int64_t bytes);
    void Keep(const uint8_t* bytes, size_t size);
    size_t served_ = 0;
    size_t tailBytes_ = 0;
    std::vector<uint8_t> tail_;  // a ring once it holds tailBytes_
    uint64_t passed_ = 0;
};

// An input named on the command line: a file, or standard input ("-").
struct Input {
    std::string name;  // as the user wrote it, for messages
    std::string path;  // what the library opens; empty when it reads the pipe
    Format format = Format::Unknown;
    int64_t fileBytes = 0;
    bool fromPipe = false;              // standard input that is not a file: length unknown
    std::shared_ptr<PipeInput> stream;  // the pipe, for the family's SetupIo
};

// Checks and recognises an input. On failure prints the error line and returns the status
// (3 no such file or a folder, 4 not one of the three formats); 0 otherwise.
int OpenInput(const std::string& name, Input* input);

// Opens a recognised input with its family's decoder; null with the error line printed and
// *exitCode set when the library refuses it.
std::unique_ptr<PcmSource> OpenSource(const Input& input, int* exitCode);

}  // namespace audiodec::cli
