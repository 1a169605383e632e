#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "FormatSniffer.h"
#include "audiodec.h"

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

    int BlockAlign() const { return channels * (bitsPerSample / 8); }
    bool operator==(const PcmFormat&) const = default;
};

// One piece of decoded PCM, valid until the next call on its source.
struct Piece {
    const uint8_t* data = nullptr;
    int bytes = 0;
    // The bytes (silence for an APE block) stand for damaged data, or damage came before them.
    bool damaged = false;
};

enum class Step { Data, End, Failed };

// A decoder of one of the library's three families behind one loop.
class PcmSource {
  public:
    virtual ~PcmSource() = default;
    // The format of the PCM that the next piece has (a chained Ogg file may change it).
    virtual PcmFormat Format() const = 0;
    // Data: *piece is filled (possibly empty when only damage was seen). Failed: Reason() says
    // why decoding cannot go on.
    virtual Step Next(Piece* piece) = 0;
    // Part of the stream decoded so far, in [0, 1], or -1 when the length is not known.
    virtual double Progress() const { return -1.0; }
    const std::string& Reason() const { return reason_; }

  protected:
    std::string reason_;
};

// Opens path with the family of format; null with a reason when the library refuses the file.
std::unique_ptr<PcmSource> OpenSource(const std::string& path, Format format, std::string* reason);

// Opens the file after recognising it. On failure prints the error line and sets *exitCode.
std::unique_ptr<PcmSource> OpenAnySource(const std::string& path, Format* format, int* exitCode);

}  // namespace audiodec::cli
