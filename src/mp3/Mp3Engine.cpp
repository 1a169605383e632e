/*
 * Puts an MP3 stream decoder behind the engine interface: it opens the stream, reports its facts,
 * reads and seeks, and turns failures and damage into reports. Each Read or Seek starts with a
 * clear report. Read then collects the damage the decoder found and, at the end of the stream,
 * compares the frames delivered with the length the stream states. The counters damaged_,
 * lostCounted_ and endCounted_ carry over from call to call, and Seek does not reset them, so a
 * loss is not counted a second time at the end.
 */
#include "mp3/Mp3Engine.h"

#include <mpg123.h>
#include <syn123.h>

#include <new>
#include <string>
#include <utility>

#include "mp3/Id3Tags.h"

namespace audiodec {

namespace {

constexpr long kClassicRate = 44100;
constexpr uint32_t kSpeakerFrontCenter = 0x4;
constexpr uint32_t kSpeakersFrontLeftRight = 0x3;

// Default means 16-bit here, which is what Facts reports as bitsPerSample.
PcmSample OutputSample(SampleFormat format) {
    switch (format) {
        case SampleFormat::Float32:
            return PcmSample::F32;
        case SampleFormat::Int32:
            return PcmSample::S32;
        case SampleFormat::Default:
            break;
    }
    return PcmSample::S16;
}

Mp3Output OutputOf(const EngineOptions& options) {
    Mp3Output output;
    output.keepSourceFormat = !options.mp3ClassicOutput;
    output.sample = OutputSample(options.sampleFormat);
    return output;
}

int64_t StreamByte(mpg123_handle* handle) {
    return static_cast<int64_t>(mpg123_tell_stream(handle));
}

// Words for a failed open or seek; a code without its own text is described as damage. Read errors
// get their wording in Read.
const char* Describe(ErrorCode code) {
    switch (code) {
        case ERR_BAD_INPUT_FILE:
            return "no MPEG audio frame in the input";
        case ERR_OUT_OF_MEMORY:
            return "out of memory";
        case ERR_UNSEEKABLE:
            return "the input cannot seek";
        case ERR_UNSUPPORTED:
            return "MP3 streams joined together cannot be sought in";
        case ERR_BAD_ARGUMENT:
            return "the frame lies outside the stream";
        case ERR_READ_FAILED:
            return "reading the input failed";
        default:
            return "the MP3 stream is damaged";
    }
}

}  // namespace

Mp3Engine::Mp3Engine(std::unique_ptr<Mp3StreamDecoder> decoder, const EngineOptions& options)
    : decoder_(std::move(decoder)), options_(options) {
    mpg123_handle* handle = decoder_->Mpg123();
    // Starting from -1 means a value that libmpg123 does not supply ends up as 0 below.
    long delay = -1;
    long padding = -1;
    mpg123_getstate(handle, MPG123_ENC_DELAY, &delay, nullptr);
    mpg123_getstate(handle, MPG123_ENC_PADDING, &padding, nullptr);
    encoderDelay_ = delay > 0 ? delay : 0;
    encoderPadding_ = padding > 0 ? padding : 0;
    mpg123_frameinfo2 info{};
    if (mpg123_info2(handle, &info) == MPG123_OK) {
        firstBitrate_ = info.bitrate;
    }
    // A seekable input is left for StatedFrames, which works out the length only when the end of
    // the stream is reached.
    if (!decoder_->Seekable()) {
        // Without the input's size libmpg123 gives a length only from the stream's Info tag.
        stated_ = InOutputFrames(static_cast<int64_t>(mpg123_length(handle)), info.rate);
    }
    ReadId3Tags(handle, &tags_, &pictures_);
}

StreamFacts Mp3Engine::Facts() const {
    StreamFacts facts;
    facts.sampleRate = decoder_->OutputRate();
    facts.channels = decoder_->OutputChannels();
    facts.sampleFormat = options_.sampleFormat;
    facts.bitsPerSample = options_.sampleFormat == SampleFormat::Default ? 16 : 32;
    facts.sourceBitsPerSample = 0;
    facts.channelMask = facts.channels == 1 ? kSpeakerFrontCenter : kSpeakersFrontLeftRight;
    ErrorCode cause = ERR_SUCCESS;
    // A total that cannot be found is negative, and the stream is then reported as not seekable
    // too.
    facts.totalFrames = decoder_->Seekable() ? decoder_->TotalFrames(&cause) : -1;
    facts.seekable = facts.totalFrames >= 0;
    facts.encoderDelay = encoderDelay_;
    facts.encoderPadding = encoderPadding_;
    facts.bitrateKbps = firstBitrate_;
    const MpegStreamScan& scan = decoder_->Scan();
    const size_t frames = scan.frameOffsets.size();
    // Two offsets at least are needed, as the span from the first to the last covers frames - 1
    // frames. With 101 frames of 1152 samples at 44100 Hz, 41796 bytes over 2.612 seconds give 128
    // kbps. Otherwise the first frame's bitrate stands.
    if (frames > 1 && scan.firstRate > 0 && scan.samplesPerFrame > 0) {
        // The audio frames' bytes over their duration: tags, pictures and the Info frame aside.
        const auto bytes = static_cast<double>(scan.frameOffsets.back() - scan.frameOffsets[0]);
        const double seconds = static_cast<double>(frames - 1) * scan.samplesPerFrame /
                               static_cast<double>(scan.firstRate);
        facts.bitrateKbps = static_cast<int>(bytes * 8.0 / seconds / 1000.0 + 0.5);
    }
    return facts;
}

void Mp3Engine::Fail(ErrorCode code, const char* what) {
    report_.code = code;
    report_.message =
        std::string(what) + " at byte " + std::to_string(StreamByte(decoder_->Mpg123()));
}

// Converts a length at the stream's own rate to the output's frames, with -1 for unknown. Only
// classic output is resampled: 48000 frames at 48000 Hz become 44100.
int64_t Mp3Engine::InOutputFrames(int64_t native, long rate) const {
    if (native < 0 || rate <= 0) {
        return -1;
    }
    if (!options_.mp3ClassicOutput || rate == kClassicRate) {
        return native;
    }
    return static_cast<int64_t>(syn123_resample_total(rate, kClassicRate, native));
}

int64_t Mp3Engine::StatedFrames() {
    // -2 means not asked yet. It becomes -1 before the attempt, so an input that cannot be cloned
    // is not tried again, and later calls return the stored result.
    if (stated_ == -2) {
        stated_ = -1;
        // A reader of its own over a seekable input; an unseekable one was asked at the open.
        if (std::unique_ptr<ByteSource> view = decoder_->CloneSource()) {
            long rate = 0;
            const int64_t native = StatedMpg123Length(view.get(), OutputOf(options_), &rate);
            stated_ = InOutputFrames(native, rate);
        }
    }
    return stated_;
}

int64_t Mp3Engine::MissingFrames() {
    if (!atEnd_) {
        return 0;
    }
    const int64_t stated = StatedFrames();
    const int64_t delivered = decoder_->Tell();
    // A stream that delivers more than it states is missing nothing, so the result does not go
    // negative.
    return stated > delivered ? stated - delivered : 0;
}

// Counted once, when the end is first reached: what the Info tag states beyond what the stream
// held, in the output's frames.
void Mp3Engine::NoteEnd() {
    // Frames found lost on the way are missing here too: counted once.
    const int64_t missing = endCounted_ ? 0 : MissingFrames() - lostCounted_;
    // With 1000 frames stated, 900 delivered and 40 already counted as lost, 60 are added here.
    // Once endCounted_ is set, reaching the end again after a seek adds nothing.
    if (missing <= 0) {
        return;
    }
    endCounted_ = true;
    damaged_ += missing;
    // Replaces what NoteDamage may have reported in the same Read; its counts stay in damaged_.
    report_.code = ERR_DAMAGED;
    report_.message = "MP3 stream ends at byte " + std::to_string(StreamByte(decoder_->Mpg123())) +
                      ", " + std::to_string(missing) + " of " + std::to_string(stated_) +
                      " frames missing";
}

// What the frame watch found among the frames delivered so far: counted, and the first place
// named.
void Mp3Engine::NoteDamage() {
    Mp3Damage damage;
    bool named = false;
    // Takes all the damage waiting in the decoder, so none is left to be reported by a later Read.
    // Later places still add to the counters, but the message keeps the first.
    while (decoder_->TakeDamage(&damage)) {
        damaged_ += damage.frames;
        lostCounted_ += damage.lost;
        if (named) {
            continue;
        }
        named = true;
        report_.code = ERR_DAMAGED;
        report_.message = "MP3 frame " + std::to_string(damage.frame) + " at byte " +
                          std::to_string(damage.byte) +
                          (damage.crcOnly ? " failed its CRC: " : " is damaged: ") +
                          std::to_string(damage.frames) + " frames not decoded from intact data";
        if (damage.lost > 0) {
            report_.message += ", " + std::to_string(damage.lost) + " of them lost";
        }
    }
}

int64_t Mp3Engine::Read(void* destination, int64_t frames) {
    report_.Clear();
    const int64_t got = decoder_->Read(static_cast<uint8_t*>(destination), frames);
    // The decoder returns an error as its negated code. The caller gets the same negative number,
    // with the details in the report.
    if (got < 0) {
        const auto code = static_cast<ErrorCode>(-got);
        Fail(code, code == ERR_READ_FAILED ? "reading the MP3 input failed"
                                           : "libmpg123 stopped on a damaged MP3 frame");
    } else if (frames > 0) {
        // Must run before NoteEnd, which subtracts the lostCounted_ updated here. Damage does not
        // change the return value: the frames are still delivered and only the report tells of it.
        // A request for 0 frames skips this block, as its result of 0 would look like the end.
        NoteDamage();
        atEnd_ = got == 0;
        if (atEnd_) {
            NoteEnd();
        }
    }
    return got;
}

ErrorCode Mp3Engine::Seek(int64_t frame) {
    report_.Clear();
    // Cleared even when the seek fails, so MissingFrames gives 0 until a Read meets the end again.
    atEnd_ = false;
    const int result = decoder_->Seek(frame);
    if (result != ERR_SUCCESS) {
        report_.code = static_cast<ErrorCode>(result);
        report_.message = std::string("MP3 seek to frame ") + std::to_string(frame) + ": " +
                          Describe(report_.code);
    }
    return report_.code;
}

// Returns the concrete engine type, or null with the reason in failure. It can throw
// std::bad_alloc, which OpenMp3Engine catches; a direct caller has to deal with that itself.
std::unique_ptr<Mp3Engine> OpenMp3EngineForFamily(std::unique_ptr<ByteSource> source,
                                                  const EngineOptions& options, Report* failure) {
    failure->Clear();
    const Mp3Output output = OutputOf(options);
    ErrorCode error = ERR_SUCCESS;
    std::unique_ptr<Mp3StreamDecoder> decoder =
        Mp3StreamDecoder::Open(std::move(source), output, &error);
    if (!decoder) {
        // A null decoder without an error code is still reported as a failure, so the caller does
        // not see null together with success.
        failure->code = error != ERR_SUCCESS ? error : ERR_UNDEFINED;
        failure->message = std::string("MP3: ") + Describe(failure->code);
        return nullptr;
    }
    // The nothrow form covers only the engine's own block; the constructor reads tags and pictures
    // and can still throw.
    std::unique_ptr<Mp3Engine> engine(new (std::nothrow) Mp3Engine(std::move(decoder), options));
    if (!engine) {
        failure->code = ERR_OUT_OF_MEMORY;
        failure->message = "MP3: out of memory";
    }
    return engine;
}

std::unique_ptr<Engine> OpenMp3Engine(std::unique_ptr<ByteSource> source,
                                      const EngineOptions& options, Report* failure) {
    // Turns running out of memory during the open into a null result with a report, the same
    // outcome as the nothrow path.
    try {
        return OpenMp3EngineForFamily(std::move(source), options, failure);
    } catch (const std::bad_alloc&) {
        failure->code = ERR_OUT_OF_MEMORY;
        failure->message = "MP3: out of memory";
        return nullptr;
    }
}

}  // namespace audiodec
