#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "FormatSniffer.h"

namespace audiodec::cli {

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
