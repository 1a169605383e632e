/*
 * Cuts a decoded image into track files that follow a cue sheet. RunSplit turns the arguments into
 * SplitOptions and has RunBatch call SplitFile for the inputs. SplitFile opens the source, finds
 * the cue text and plans every track before an output is opened, each plan ending where the next
 * one starts. Decode then pushes the PCM into a TrackSink, which walks the plans in order and
 * opens, fills and commits one output at a time. The sink's status and its count of finished
 * tracks help decide the exit code.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "ApeSource.h"
#include "ApeTagFields.h"
#include "Batch.h"
#include "Commands.h"
#include "CueSheet.h"
#include "FlacWriter.h"
#include "StreamChecks.h"
#include "VorbisCommentMap.h"
#include "WavWriter.h"
#include "ape/encode/ApeEncoder.h"
#include "io/ErrorCodes.h"

namespace audiodec::cli {

const char* const kSplitHelp =
    "usage: audiodec split IN... [-o DIR] [--cue FILE.cue] [--format wav|flac|ape] [options]\n"
    "\n"
    "Cuts a whole-album image into one file per track of its cue sheet (--cue, or the APE\n"
    "file's embedded Cuesheet field), at each track's INDEX 01, sample-exact; a pregap goes to\n"
    "the track before it, and one before the first track to a file 00 of its own. Files are\n"
    "named \"NN - Title.ext\" and tagged with the track's title, performer, the album and the\n"
    "track number (FLAC and APE). The tracks together hold exactly the image's PCM.\n"
    "\n"
    "  -o, --output-dir D  write the tracks into folder D (default: the current folder)\n"
    "  --cue FILE          the cue sheet to follow\n"
    "  --format F          wav (default), flac or ape\n"
    "  --flac-level N      FLAC compression level 0 to 8 (default 5)\n"
    "  --threads N         decode an APE image on N threads (default: chosen by its size)\n"
    "  -f, --force         replace existing tracks\n"
    "  -q, --quiet         no progress bar\n";

namespace {

enum class TrackFormat { Wav, Flac, Ape };

struct SplitOptions {
    CommonSettings common;
    std::string cue;
    TrackFormat format = TrackFormat::Wav;
    // Used for FLAC tracks only; the other formats accept the option and ignore it.
    int flacLevel = 5;
};

// One output file: a stretch of the image and its tags.
struct TrackPlan {
    int number = 0;  // 0: the audio before the first track
    // Counted in sample frames from the start of the image; end is the first frame that no longer
    // belongs to the track.
    int64_t start = 0;
    int64_t end = 0;
    std::string path;
    // Empty when the sheet names none: the TITLE tag is then left out, although the file name says
    // "Track N".
    std::string title;
    std::string artist;
};

// A name a file can hold on any common file system.
std::string FileNameFrom(const std::string& text) {
    std::string name;
    for (char c : text) {
        // Without the cast, bytes of 0x80 and above could be negative and count as control
        // characters, which would turn UTF-8 letters into underscores.
        const auto byte = static_cast<unsigned char>(c);
        name += byte < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos
                    ? '_'
                    : c;
    }
    // Windows does not keep spaces and dots at the end of a name. "AC/DC: Live." becomes "AC_DC_
    // Live"; a title of dots alone becomes empty and leaves just the number prefix.
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) {
        name.pop_back();
    }
    // With a five-byte prefix such as "01 - " and an extension of at most five bytes, the name
    // stays within 210 bytes, below the usual limit of 255.
    return name.substr(0, 200);
}

bool ReadCueFile(const std::string& path, std::string* text, std::string* reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = SystemReason(errno);
        return false;
    }
    // A cue sheet is text of a few kilobytes; anything far larger is not one.
    constexpr size_t kMost = size_t{1} << 20;
    char chunk[8192];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // The size is tested before the append, so text never grows past kMost. The reason is
        // taken from errno before close, which may change it.
        if (got < 0 || text->size() + static_cast<size_t>(got) > kMost) {
            *reason = got < 0 ? SystemReason(errno) : "too large for a cue sheet";
            ::close(fd);
            return false;
        }
        text->append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

const char* Extension(TrackFormat format) {
    return format == TrackFormat::Wav ? ".wav" : format == TrackFormat::Flac ? ".flac" : ".ape";
}

// Writes the tracks one after the other as the image's PCM arrives.
class TrackSink final : public PcmSink {
  public:
    TrackSink(const SplitOptions& options, const std::vector<TrackPlan>& tracks,
              const CueSheet& sheet, const std::string& image)
        : options_(options), tracks_(tracks), sheet_(sheet), image_(image) {}

    // Spreads one piece of PCM over as many tracks as it touches. The piece must hold whole sample
    // frames, because position_ counts frames and a remainder would be lost from it. False stops
    // the decode, with the cause in status_ where one was reported.
    bool Put(const uint8_t* data, size_t bytes, const PcmFormat& format) override {
        format_ = format;
        const auto align = static_cast<size_t>(format.BlockAlign());
        while (bytes > 0) {
            // A track is opened only when there are bytes to place, so data that ends exactly with
            // the last track does not reach for one more.
            if (!open_ && !OpenTrack()) {
                return false;
            }
            const TrackPlan& track = tracks_[current_];
            // For 16-bit stereo, align is 4: at position 990 of a track that ends at 1000, room is
            // 40, so a piece of 100 bytes gives 40 here and 60 to the next track.
            const auto room = static_cast<size_t>(track.end - position_) * align;
            const size_t take = std::min(room, bytes);
            if (!Write(data, take)) {
                return false;
            }
            data += take;
            bytes -= take;
            position_ += static_cast<int64_t>(take / align);
            if (position_ == track.end && !CloseTrack()) {
                return false;
            }
        }
        return true;
    }

    // After the decode: the status, the tracks written named.
    int Status() const { return status_; }
    // Counts only tracks whose output was committed, so SplitFile can tell an image that ended
    // early.
    size_t Written() const { return written_; }

  private:
    // Prepares the output of the current track. It needs format_, which Put sets first, and marks
    // the track open only when everything has succeeded.
    bool OpenTrack() {
        const TrackPlan& track = tracks_[current_];
        out_ = std::make_unique<SafeOutput>();
        if (const int opened = OpenOutput(out_.get(), track.path, {image_}, options_.common.force);
            opened != kExitOk) {
            status_ = opened;
            return false;
        }
        const int64_t frames = track.end - track.start;
        switch (options_.format) {
            case TrackFormat::Wav: {
                // The header states the data size before any PCM has arrived, which works because
                // the plan fixes the number of frames.
                const std::vector<uint8_t> header = WavHeader(
                    format_,
                    static_cast<uint64_t>(frames) * static_cast<uint64_t>(format_.BlockAlign()), 0);
                out_->Write(header.data(), header.size());
                break;
            }
            case TrackFormat::Flac: {
                metadata_ = std::make_unique<FlacMetadata>();
                for (const auto& [name, value] : Tags(track)) {
                    metadata_->AddComment(name, value);
                }
                flac_ = std::make_unique<FlacWriter>(out_.get(), format_);
                if (!flac_->Start(options_.flacLevel, frames, metadata_.get())) {
                    status_ = Fail(kExitFailed, track.path, flac_->Reason());
                    return false;
                }
                break;
            }
            case TrackFormat::Ape:
                // An APE track is collected in memory and encoded as a whole in CloseTrack. Five
                // minutes of 16-bit stereo at 44100 Hz take 300 * 44100 * 4 = 52,920,000 bytes,
                // reserved at once so the buffer need not grow by copying.
                pcm_.clear();
                pcm_.reserve(static_cast<size_t>(frames) *
                             static_cast<size_t>(format_.BlockAlign()));
                break;
        }
        open_ = true;
        return true;
    }

    bool Write(const uint8_t* data, size_t bytes) {
        switch (options_.format) {
            case TrackFormat::Wav:
                return out_->Write(data, bytes) || WriteFailed();
            case TrackFormat::Flac:
                return flac_->Put(data, bytes, format_) || WriteFailed();
            case TrackFormat::Ape:
                pcm_.insert(pcm_.end(), data, data + bytes);
                return true;
        }
        return false;
    }

    // Always returns false, so that callers can write "|| WriteFailed()". An error of the output
    // itself goes before the encoder's reason, since it has its own exit code.
    bool WriteFailed() {
        const std::string& path = tracks_[current_].path;
        status_ = out_->Error() != 0 ? Fail(kExitWriteFailed, path, out_->Reason())
                                     : Fail(kExitFailed, path, flac_ ? flac_->Reason() : "");
        return false;
    }

    // Completes the current track: the encoder's last bytes must reach out_ before Commit, and
    // only a committed track is counted. On a failure current_ stays put, so the message names the
    // right path.
    bool CloseTrack() {
        const TrackPlan& track = tracks_[current_];
        if (options_.format == TrackFormat::Flac && !flac_->Finish()) {
            return WriteFailed();
        }
        if (options_.format == TrackFormat::Ape) {
            ApeEncodeOptions encode;
            std::vector<VorbisComment> comments;
            for (const auto& [name, value] : Tags(track)) {
                comments.push_back({name, value});
            }
            encode.tagFields = CommentsToApeFields(comments);
            std::vector<uint8_t> ape;
            std::string message;
            const int result =
                EncodeApe(pcm_.data(), pcm_.size(), format_.sampleRate, format_.bitsPerSample,
                          format_.channels, encode, &ape, &message);
            if (result == ERR_OUT_OF_MEMORY) {
                // Lack of memory leaves as the same exception a failed allocation here would
                // throw, not as an error of this one track.
                throw std::bad_alloc();
            }
            if (result != ERR_SUCCESS) {
                status_ =
                    Fail(kExitFailed, track.path, message.empty() ? "cannot be encoded" : message);
                return false;
            }
            // Assigning an empty vector frees the PCM, where clear would keep its capacity while
            // the encoded track is written.
            pcm_ = std::vector<uint8_t>();
            if (!out_->Write(ape.data(), ape.size())) {
                return WriteFailed();
            }
        }
        if (!out_->Commit()) {
            return WriteFailed();
        }
        // The writer goes first, because it was given plain pointers to the other two.
        flac_.reset();
        metadata_.reset();
        out_.reset();
        open_ = false;
        ++written_;
        ++current_;
        return true;
    }

    // The track's tags as Vorbis comment names.
    std::vector<std::pair<std::string, std::string>> Tags(const TrackPlan& track) const {
        std::vector<std::pair<std::string, std::string>> tags;
        if (!track.title.empty()) {
            tags.emplace_back("TITLE", track.title);
        }
        if (!track.artist.empty()) {
            tags.emplace_back("ARTIST", track.artist);
        }
        if (!sheet_.title.empty()) {
            tags.emplace_back("ALBUM", sheet_.title);
        }
        // File 00 is no track of the sheet, so it gets no number, and the total does not count it.
        if (track.number > 0) {
            tags.emplace_back("TRACKNUMBER", std::to_string(track.number));
            tags.emplace_back("TRACKTOTAL", std::to_string(sheet_.tracks.size()));
        }
        return tags;
    }

    // The options, plans and sheet are held by reference, so they must outlive the sink and stay
    // unchanged during the decode.
    const SplitOptions& options_;
    const std::vector<TrackPlan>& tracks_;
    const CueSheet& sheet_;
    std::string image_;
    PcmFormat format_;
    size_t current_ = 0;
    // Frame of the image that the next byte belongs to. It runs on across tracks and is not reset,
    // so it compares directly with TrackPlan::end.
    int64_t position_ = 0;
    bool open_ = false;
    // Declared before flac_, which points into it: members are destroyed in reverse order, so the
    // writer goes first here too.
    std::unique_ptr<SafeOutput> out_;
    std::unique_ptr<FlacMetadata> metadata_;
    std::unique_ptr<FlacWriter> flac_;
    std::vector<uint8_t> pcm_;
    int status_ = kExitOk;
    size_t written_ = 0;
};

int SplitFile(const std::string& name, const SplitOptions& options, Progress* progress) {
    Input input;
    if (const int status = OpenInput(name, &input); status != kExitOk) {
        return status;
    }
    int status = kExitOk;
    const auto source = OpenSource(input, &status);
    if (!source) {
        return status;
    }
    // The cast holds because OpenSource makes an ApeSource for Format::Ape; for other formats the
    // pointer stays null.
    auto* ape = input.format == Format::Ape ? static_cast<ApeSource*>(source.get()) : nullptr;
    std::string text;
    std::string reason;
    if (!options.cue.empty()) {
        if (!ReadCueFile(options.cue, &text, &reason)) {
            return Fail(kExitNoSuchFile, options.cue, reason);
        }
    } else {
        // Only APE input is searched for an embedded sheet; the rest get an empty list and end at
        // the message that asks for --cue.
        const std::vector<TagField> fields =
            ape != nullptr ? ReadTagFields(ape->Tag()) : std::vector<TagField>();
        const TagField* embedded = FindTagField(fields, "Cuesheet");
        if (embedded == nullptr || embedded->binary) {
            return Fail(kExitUsage, input.name,
                        "has no embedded cue sheet (a Cuesheet field); name one with --cue");
        }
        // Taken over here because embedded points into fields, which ends with this block.
        text = embedded->value;
    }
    CueSheet sheet;
    if (!ParseCueSheet(text, &sheet, &reason)) {
        return Fail(kExitFailed, options.cue.empty() ? input.name : options.cue, reason);
    }
    const PcmFormat format = source->Format();
    const int64_t total = source->TotalFrames();
    // The length is needed ahead: it ends the last track and fixes the frame count that OpenTrack
    // uses.
    if (total < 0) {
        return Fail(kExitFailed, input.name, "the length of this input is not known ahead");
    }
    // Refused here, before an output is opened, rather than after a whole track has been
    // collected.
    if (options.format == TrackFormat::Ape && format.channels > 2) {
        return Fail(kExitFailed, input.name, "APE files hold one or two channels");
    }
    std::vector<TrackPlan> tracks;
    const std::string folder = options.common.outputDir.empty() ? "." : options.common.outputDir;
    const auto add = [&](int number, int64_t start, int64_t end, const std::string& title,
                         const std::string& artist) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%02d - ", number);
        const std::string shown = title.empty() ? "Track " + std::to_string(number) : title;
        tracks.push_back({number, start, end,
                          folder + "/" + prefix + FileNameFrom(shown) + Extension(options.format),
                          title, artist});
    };
    // A cue sheet counts 75 frames a second, so INDEX 01 at 00:02:00 is frame 150, or sample 88200
    // at 44100 Hz, and file 00 then takes samples 0 to 88199. The sheet must have at least one
    // track for front to be valid.
    const int64_t first = CueFrameToSample(sheet.tracks.front().index1, format.sampleRate);
    if (first > 0) {
        add(0, 0, std::min(first, total), "Pregap", sheet.performer);
    }
    for (size_t i = 0; i < sheet.tracks.size(); ++i) {
        const CueTrack& track = sheet.tracks[i];
        const int64_t start = CueFrameToSample(track.index1, format.sampleRate);
        // Ending at the next track's INDEX 01 gives the pregap between them to this track and
        // leaves no samples out.
        const int64_t end = i + 1 < sheet.tracks.size()
                                ? CueFrameToSample(sheet.tracks[i + 1].index1, format.sampleRate)
                                : total;
        // Equality is refused too, since such a track would hold no audio; an image of length 0
        // therefore fails at its first track.
        if (start >= total) {
            return Fail(kExitFailed, input.name,
                        "track " + std::to_string(track.number) +
                            " of the cue sheet starts past the end of the audio (" +
                            FormatTime(static_cast<double>(total) / format.sampleRate) + ")");
        }
        add(track.number, start, end, track.title,
            track.performer.empty() ? sheet.performer : track.performer);
    }

    TrackSink sink(options, tracks, sheet, input.path);
    DecodeRange range;
    // Only APE input is decoded on several threads. A --threads value above 0 wins over the
    // automatic choice.
    range.threads = ape == nullptr               ? 1
                    : options.common.threads > 0 ? options.common.threads
                                                 : AutomaticThreads(ape->Frames(), 1);
    range.progress = progress;
    range.slot = progress->Start(input.name);
    const DecodeResult result = Decode(source.get(), input, range, &sink);
    progress->Done(range.slot);
    // Tested first, because the sink has recorded the status of its own failure. The fallback
    // keeps a stopped decode from returning success when no status was set.
    if (result.sinkFailed) {
        return sink.Status() != kExitOk ? sink.Status() : kExitFailed;
    }
    if (result.sourceFailed) {
        // The damage is still reported, but its status is dropped in favour of the failure below.
        ReportDamages(input.name, *source, result.damages, true);
        return Fail(kExitFailed, input.name, result.reason);
    }
    // A decode can end without an error and still be short; the last track then never reached its
    // end and was not committed.
    if (sink.Written() != tracks.size()) {
        return Fail(kExitFailed, input.name, "the audio ended before the last track was complete");
    }
    if (!options.common.quiet) {
        PrintResult(input.name + ": " + std::to_string(tracks.size()) + " tracks written to " +
                    folder);
    }
    // Damage does not undo the written tracks, but it still decides the exit code.
    return ReportDamages(input.name, *source, result.damages, true);
}

}  // namespace

int RunSplit(const Arguments& args) {
    ParsedOptions parsed;
    int status = kExitUsage;
    if (!ParseOptions(args, "split",
                      {AUDIODEC_COMMON_OPTIONS,
                       {"--cue", nullptr, true},
                       {"--format", nullptr, true},
                       {"--flac-level", nullptr, true}},
                      &parsed, &status)) {
        return status;
    }
    SplitOptions options;
    if (!CommonFromOptions(parsed, "split", 1, &options.common, &status)) {
        return status;
    }
    // The shared option list accepts both, so they have to be turned down here.
    if (options.common.skip.given || options.common.until.given) {
        return UsageError("split: the cue sheet sets the ranges; --skip and --until do not apply");
    }
    options.cue = parsed.Get("--cue");
    // Has is asked first, so an empty value that was given is refused below instead of passing for
    // wav.
    const std::string format = parsed.Has("--format") ? parsed.Get("--format") : "wav";
    if (format == "wav") {
        options.format = TrackFormat::Wav;
    } else if (format == "flac") {
        options.format = TrackFormat::Flac;
    } else if (format == "ape") {
        options.format = TrackFormat::Ape;
    } else {
        return UsageError("split: --format takes wav, flac or ape");
    }
    // Without the option, flacLevel keeps its default of 5.
    if (parsed.Has("--flac-level") &&
        !ParseInt(parsed.Get("--flac-level"), 0, 8, &options.flacLevel)) {
        return UsageError("split: --flac-level takes 0 to 8");
    }
    if (parsed.files.empty()) {
        return UsageError("split needs an input file");
    }
    std::vector<BatchItem> items;
    for (const std::string& file : parsed.files) {
        // The second field stays empty, since SplitFile reads only item.input and plans the track
        // paths itself.
        items.push_back({file, ""});
    }
    // The lambda holds options by reference, which is valid because RunBatch returns before they
    // go out of scope. A --cue file given once is used for every input.
    return RunBatch("split", items, options.common, [&](const BatchItem& item, Progress* progress) {
        return SplitFile(item.input, options, progress);
    });
}

}  // namespace audiodec::cli
