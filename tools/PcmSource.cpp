#include "PcmSource.h"

#include <algorithm>

#include "ApeSource.h"
#include "Cli.h"
#include "audiodec.h"

namespace audiodec::cli {
namespace {

class OggSource final : public PcmSource {
  public:
    explicit OggSource(OggDecoder* decoder) : decoder_(decoder) {
        length_ = OggDecoderGetLength(decoder);
    }
    ~OggSource() override { OggDecoderDelete(decoder_); }
    OggSource(const OggSource&) = delete;
    OggSource& operator=(const OggSource&) = delete;

    PcmFormat Format() const override {
        return {OggDecoderGetSampleRate(decoder_), OggDecoderGetChannels(decoder_), 16};
    }

    Step Next(Piece* piece) override {
        const int got = OggDecoderDecodeBlock(decoder_);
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
        *piece = Piece{OggDecoderGetBuffer(decoder_), got, false};
        return Step::Data;
    }

    double Progress() const override {
        return length_ > 0 ? std::min(1.0, seconds_ / (length_ + 1.0)) : -1.0;
    }

  private:
    static constexpr int kMaxErrorsInARow = 64;
    OggDecoder* decoder_;
    int length_ = 0;
    int errorsInARow_ = 0;
    double seconds_ = 0.0;
};

// The MP3 family always delivers 44.1 kHz 16-bit stereo.
class Mp3Source final : public PcmSource {
  public:
    explicit Mp3Source(MP3Decoder* decoder) : decoder_(decoder) {}
    ~Mp3Source() override { MP3DecoderDelete(decoder_); }
    Mp3Source(const Mp3Source&) = delete;
    Mp3Source& operator=(const Mp3Source&) = delete;

    PcmFormat Format() const override { return {44100, 2, 16}; }

    Step Next(Piece* piece) override {
        const int got = MP3DecoderDecodeBlock(decoder_);
        if (got == 0) {
            return Step::End;
        }
        if (got < 0) {
            reason_ = "the MP3 stream cannot be decoded";
            return Step::Failed;
        }
        *piece = Piece{MP3DecoderGetBuffer(decoder_), got, false};
        return Step::Data;
    }

  private:
    MP3Decoder* decoder_;
};

}  // namespace

std::unique_ptr<PcmSource> OpenSource(const std::string& path, Format format, std::string* reason) {
    switch (format) {
        case Format::Ape:
            return ApeSource::Open(path, reason);
        case Format::Ogg: {
            OggDecoder* decoder = OggDecoderNew();
            if (decoder == nullptr || !OggDecoderSetup(decoder, path.c_str())) {
                OggDecoderDelete(decoder);
                *reason = "the Ogg Vorbis stream cannot be opened";
                return nullptr;
            }
            return std::make_unique<OggSource>(decoder);
        }
        case Format::Mp3: {
            MP3Decoder* decoder = MP3DecoderNew();
            if (decoder == nullptr || !MP3DecoderSetup(decoder, path.c_str())) {
                MP3DecoderDelete(decoder);
                *reason = "the MP3 stream cannot be opened";
                return nullptr;
            }
            return std::make_unique<Mp3Source>(decoder);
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
