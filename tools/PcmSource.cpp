#include "PcmSource.h"

#include <algorithm>
#include <utility>

#include "ApeSource.h"
#include "Cli.h"
#include "audiodec.h"

namespace audiodec::cli {
namespace {

class OggSource final : public PcmSource {
  public:
    explicit OggSource(OggHandle decoder) : decoder_(std::move(decoder)) {
        length_ = OggDecoderGetLength(decoder_.get());
    }

    PcmFormat Format() const override {
        return {OggDecoderGetSampleRate(decoder_.get()), OggDecoderGetChannels(decoder_.get()), 16};
    }

    Step Next(Piece* piece) override {
        const int got = OggDecoderDecodeBlock(decoder_.get());
        if (got == 0) {
            return Step::End;
        }
        if (got < 0) {
            // A hole in the stream: libvorbisfile resynchronises on the next call.
            if (++errorsInARow_ > kMaxErrorsInARow) {
                reason_ = "the Vorbis stream cannot be decoded past a damaged part";
                return Step::Failed;
            }
            *piece = Piece{nullptr, 0, true};
            return Step::Data;
        }
        errorsInARow_ = 0;
        const PcmFormat format = Format();
        if (format.sampleRate > 0) {
            seconds_ += static_cast<double>(got) / (format.BlockAlign() * format.sampleRate);
        }
        *piece = Piece{OggDecoderGetBuffer(decoder_.get()), got, false};
        return Step::Data;
    }

    double Progress() const override {
        return length_ > 0 ? std::min(1.0, seconds_ / (length_ + 1.0)) : -1.0;
    }

  private:
    static constexpr int kMaxErrorsInARow = 64;
    OggHandle decoder_;
    int length_ = 0;
    int errorsInARow_ = 0;
    double seconds_ = 0.0;
};

// The MP3 family always delivers 44.1 kHz 16-bit stereo.
class Mp3Source final : public PcmSource {
  public:
    explicit Mp3Source(Mp3Handle decoder) : decoder_(std::move(decoder)) {}

    PcmFormat Format() const override { return {44100, 2, 16}; }

    Step Next(Piece* piece) override {
        const int got = MP3DecoderDecodeBlock(decoder_.get());
        if (got == 0) {
            return Step::End;
        }
        if (got < 0) {
            reason_ = "the MP3 stream cannot be decoded";
            return Step::Failed;
        }
        *piece = Piece{MP3DecoderGetBuffer(decoder_.get()), got, false};
        return Step::Data;
    }

  private:
    Mp3Handle decoder_;
};

}  // namespace

std::unique_ptr<PcmSource> OpenSource(const std::string& path, Format format, std::string* reason) {
    switch (format) {
        case Format::Ape:
            return ApeSource::Open(path, reason);
        case Format::Ogg: {
            OggHandle decoder(OggDecoderNew());
            if (!decoder || !OggDecoderSetup(decoder.get(), path.c_str())) {
                *reason = "the Ogg Vorbis stream cannot be opened";
                return nullptr;
            }
            return std::make_unique<OggSource>(std::move(decoder));
        }
        case Format::Mp3: {
            Mp3Handle decoder(MP3DecoderNew());
            if (!decoder || !MP3DecoderSetup(decoder.get(), path.c_str())) {
                *reason = "the MP3 stream cannot be opened";
                return nullptr;
            }
            return std::make_unique<Mp3Source>(std::move(decoder));
        }
        case Format::Unknown:
            break;
    }
    *reason = kNotAudioReason;
    return nullptr;
}

std::unique_ptr<PcmSource> OpenAnySource(const std::string& path, Format* format, int* exitCode) {
    *exitCode = RecogniseFile(path, format);
    if (*exitCode != kExitOk) {
        return nullptr;
    }
    std::string reason;
    auto source = OpenSource(path, *format, &reason);
    if (!source) {
        *exitCode = Fail(kExitFailed, path, reason);
    }
    return source;
}

}  // namespace audiodec::cli
