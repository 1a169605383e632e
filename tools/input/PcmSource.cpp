/*
 * Decodes an opened input and keeps a list of its damage, placed in frames of the output.
 * LookAhead fetches the format of the coming frames after opening, after a seek and after a Read;
 * Read copies that into delivered_ before it looks ahead again, so Format() describes the frames
 * just delivered even where the next ones differ. Damage met on the way goes through NoteDamage,
 * and the end of the output through NameEnd, which may check the file's framing. position_ moves
 * between the two: NoteDamage needs the start of the Read, NameEnd the end of the output.
 */
#include "input/PcmSource.h"

#include <algorithm>
#include <new>
#include <utility>

#include "Messages.h"
#include "input/StreamChecks.h"

namespace audiodec::cli {
namespace {

std::string OpenFailure(Format format, int error) {
    if (format == Format::Ape && error == AUDIODEC_E_DAMAGED) {
        // Recognised by its magic: an APE file whose header is damaged, not some other file.
        return "the APE header is damaged: it contradicts itself or the file, and nothing can be "
               "decoded";
    }
    return std::string("the ") + FormatTitle(format) + " stream cannot be opened (" +
           AudiodecErrorText(error) + ")";
}

// What the handle said, or the code's text where it said nothing.
std::string Said(const Audiodec* handle, int code) {
    const std::string message = AudiodecGetErrorMessage(handle);
    return message.empty() ? AudiodecErrorText(code) : message;
}

}  // namespace

std::unique_ptr<PcmSource> PcmSource::Open(const Input& input, int threads, std::string* reason) {
    AudiodecOptions options{};
    options.size = sizeof options;
    options.threads = threads;
    int error = AUDIODEC_OK;
    AudiodecHandle handle;
    if (input.stream) {
        const AudiodecIo io = PipeInput::Io();
        // The library gets a bare pointer to the PipeInput. The source's copy of Input shares its
        // ownership, and input_ is declared before handle_, so the handle is closed before the
        // pipe object can go.
        handle.reset(AudiodecOpenIo(&io, input.stream.get(), nullptr, 0, &options, &error));
    } else {
        handle.reset(AudiodecOpen(input.path.c_str(), &options, &error));
    }
    if (!handle) {
        if (error == AUDIODEC_E_NO_MEMORY) {
            throw std::bad_alloc();
        }
        *reason = OpenFailure(input.format, error);
        return nullptr;
    }
    std::unique_ptr<ApeFacts> ape;
    // An APE source must have its facts: Read, NoteDamage and NameEnd take a null ape_ to mean an
    // Ogg or MP3 stream.
    if (input.format == Format::Ape && !(ape = ApeFacts::Open(input, reason))) {
        return nullptr;
    }
    return std::unique_ptr<PcmSource>(new PcmSource(input, std::move(handle), std::move(ape)));
}

PcmSource::PcmSource(Input input, AudiodecHandle handle, std::unique_ptr<ApeFacts> ape)
    : input_(std::move(input)), handle_(std::move(handle)), ape_(std::move(ape)) {
    LookAhead();
    delivered_ = upcoming_;
}

void PcmSource::LookAhead() {
    AudiodecInfo info{};
    info.size = sizeof info;
    // On a failure the format and total known before stay in force.
    if (AudiodecGetInfo(handle_.get(), &info) != AUDIODEC_OK) {
        return;
    }
    // Mono and stereo in their plain order need no speaker mask (a canonical WAV header).
    upcoming_ = {info.sample_rate, info.channels, info.bits_per_sample,
                 info.channels > 2 ? info.channel_mask : 0};
    total_ = info.total_frames;
}

bool PcmSource::Seek(int64_t frame) {
    const int result = AudiodecSeek(handle_.get(), frame);
    if (result == AUDIODEC_E_NO_MEMORY) {
        throw std::bad_alloc();
    }
    if (result != AUDIODEC_OK) {
        reason_ = "cannot seek to sample " + std::to_string(frame) + " (" +
                  AudiodecErrorText(result) + ")";
        return false;
    }
    position_ = frame;
    // Once cleared this stays cleared: Seek(0) at the start keeps it, but Seek(500) followed by
    // Seek(0) leaves it false.
    fromStart_ = fromStart_ && frame == 0;
    LookAhead();
    return true;
}

int PcmSource::Read(uint8_t* destination, int frames) {
    Audiodec* handle = handle_.get();
    // The handle's count runs on from call to call, so only its growth across this Read shows that
    // this Read met damage.
    const int64_t damagedBefore = AudiodecGetDamagedFrames(handle);
    int64_t got = AudiodecRead(handle, destination, frames);
    if (got == AUDIODEC_E_NO_MEMORY) {
        throw std::bad_alloc();
    }
    // For a stream, damage returned as an error becomes an ordinary end of output, so the frames
    // before it stay usable. endNamed_ is set so that NameEnd does not name the same end twice.
    // For an APE file the same code is a failure and falls to the next branch.
    if (got == AUDIODEC_E_DAMAGED && !ape_) {
        // libmpg123 ends the stream where it reports damage.
        damages_.push_back(
            {position_, -1, "truncated or damaged: the decoder cannot decode past here"});
        endNamed_ = true;
        got = 0;
    } else if (got < 0) {
        reason_ = std::string("the ") + FormatTitle(input_.format) +
                  " stream cannot be decoded past sample " + std::to_string(position_) + " (" +
                  Said(handle, static_cast<int>(got)) + ")";
        return -1;
    }
    // Damage the handle counted, or named without a count (a stream that cannot tell how many
    // frames a hole lost).
    const bool counted = AudiodecGetDamagedFrames(handle) > damagedBefore;
    const bool damaged = counted || AudiodecGetError(handle) == AUDIODEC_E_DAMAGED;
    delivered_ = upcoming_;
    if (got > 0 && damaged) {
        NoteDamage(got);
    }
    // Must follow NoteDamage, which reads position_ as the first frame of this Read.
    position_ += got;
    LookAhead();
    if (got == 0) {
        NameEnd(counted, damaged);
    }
    return static_cast<int>(got);
}

void PcmSource::NoteDamage(int64_t got) {
    if (ape_) {
        // One Read delivers the fill of at most one damaged frame, and ends inside it.
        const int frame = ape_->FrameOf(position_ + got - 1);
        const int64_t start = int64_t{frame} * ape_->BlocksPerFrame();
        damages_.push_back({std::max(start, position_), frame, ""});
        return;
    }
    // Taken before the push, so it is the index of the entry about to be added.
    handleNamed_.push_back(damages_.size());
    damages_.push_back({position_, -1, Said(handle_.get(), AUDIODEC_E_DAMAGED), position_ + got});
}

bool PcmSource::CheckFramingOnce() {
    const bool ogg = input_.format == Format::Ogg;
    // The check opens the file again by path, which a pipe does not have, and its times count from
    // the start of the file, so a decode moved by a seek is left out. It runs at most once for a
    // source.
    if (framingChecked_ || ape_ || input_.path.empty() || !fromStart_) {
        return false;
    }
    framingChecked_ = true;
    const FramingReport report = ogg ? CheckOggPages(input_.path) : CheckMp3Frames(input_.path);
    // An empty report leaves the handle's own entries in place.
    if (!report.damages.empty()) {
        // From the back, so that the places before stay where they are.
        for (size_t i = handleNamed_.size(); i-- > 0;) {
            damages_.erase(damages_.begin() + static_cast<std::ptrdiff_t>(handleNamed_[i]));
        }
        handleNamed_.clear();
    }
    const int rate = std::max(1, delivered_.sampleRate);
    bool truncation = false;
    for (const FramingDamage& damage : report.damages) {
        // Seconds become an output frame held between 0 and the end of what was delivered: 2.5 s
        // at 44100 Hz is frame 110250, or 100000 if the output ended there. An unknown time of -1
        // becomes 0.
        const auto frame = static_cast<int64_t>(std::max(0.0, damage.seconds) * rate);
        damages_.push_back({std::min(frame, position_), -1,
                            damage.what + " (byte " + std::to_string(damage.offset) + ")"});
        // Tests whether the text begins with "truncated", so this depends on the wording in
        // CheckOggPages and CheckMp3Frames.
        truncation = truncation || damage.what.rfind("truncated", 0) == 0;
    }
    const char* unit =
        ogg ? (report.units == 1 ? " page" : " pages") : (report.units == 1 ? " frame" : " frames");
    framing_ = std::to_string(report.units) + unit +
               (ogg ? "" : " (" + std::to_string(report.checked) + " with a CRC)") + " checked";
    return truncation;
}

void PcmSource::NameEnd(bool countedNow, bool cutShort) {
    if (ape_) {
        // The frames a file cut short lacks are delivered as fill, each named; any the handle
        // counts only at the end are named with them.
        int64_t missing = 0;
        bool exact = false;
        if (countedNow && !endNamed_ && ape_->MissingFrom(&missing, &exact) >= 0) {
            damages_.push_back({position_, ape_->Frames() - 1, ""});
        }
        // Set even when nothing was missing, so further Reads at the end add no entry.
        endNamed_ = true;
        return;
    }
    const bool named = CheckFramingOnce();
    if (cutShort && !named && !endNamed_) {
        damages_.push_back({position_, -1,
                            input_.format == Format::Ogg
                                ? "truncated: the file ends before its stream does"
                                : "truncated: the stream ends before the length its Info tag "
                                  "states"});
    }
    endNamed_ = endNamed_ || cutShort;
}

std::unique_ptr<PcmSource> OpenSource(const Input& input, int threads, int* exitCode) {
    // Stands as the reason when the format is Unknown and Open is not called; otherwise a refusal
    // replaces it.
    std::string reason = kNotAudioReason;
    std::unique_ptr<PcmSource> source;
    if (input.format != Format::Unknown) {
        source = PcmSource::Open(input, threads, &reason);
    }
    if (!source) {
        *exitCode = Fail(kExitFailed, input.name, reason);
    }
    return source;
}

}  // namespace audiodec::cli
