/*
 * Cuts album images into one file per track of a cue sheet. RunSplit first has PlanSplit open each
 * image, read its cue sheet and fill a SplitPlan with sample ranges and output paths, and
 * CheckOutputs looks at the tracks of all images together before RunBatch starts. SplitFile then
 * decodes an image front to back into a TrackSink that is given the planned tracks. A regular file
 * is opened again for this and compared with its plan; a pipe cannot be read twice, so its open
 * source is carried in the plan.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CueSheet.h"
#include "Options.h"
#include "Text.h"
#include "commands/Batch.h"
#include "commands/Commands.h"
#include "input/StreamChecks.h"
#include "output/TrackSink.h"
#include "tags/ApeTagFields.h"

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
    "  --threads N         decode an APE image on N threads (default: one per\n"
    "                      processor, at most 8)\n"
    "  -f, --force         replace existing tracks\n"
    "  -q, --quiet         no progress bar\n";

namespace {

// Whole file names, extension included, hold this many bytes on the common file systems.
constexpr size_t kNameBytes = 255;

// A name a file can hold on any common file system: prefix, text and extension within
// kNameBytes, cut where a character starts.
std::string FileNameFrom(const std::string& prefix, const std::string& text,
                         const std::string& extension) {
    std::string name;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes and the characters some file systems reserve become underscores, so
        // "AC/DC: Live?" turns into "AC_DC_ Live_". Bytes from 0x80 up stay, which keeps UTF-8
        // whole for the cut below.
        name += byte < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos
                    ? '_'
                    : c;
    }
    // Prefix and extension are counted first: "01 - " and ".flac" leave 245 bytes. The subtraction
    // is unsigned, so the two together must not exceed kNameBytes.
    name = CutUtf8(name, kNameBytes - prefix.size() - extension.size());
    // Runs after the cut, which can itself leave a space or dot at the end. A text of dots alone
    // leaves just prefix and extension, as in "03 - .wav".
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) {
        name.pop_back();
    }
    return prefix + name + extension;
}

// Appends to *text, so the caller passes it empty; on failure it may hold a part of the file.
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
        // The test for an error comes first, so the cast sees a positive count, and errno is read
        // before close can change it. The limit is on the whole text, not the chunk.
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

// What a split of one image will do, worked out before anything is written.
struct SplitPlan {
    int status = kExitOk;  // not to be split: the status, its message printed
    CueSheet sheet;
    std::vector<TrackPlan> tracks;
    PcmFormat format;
    int64_t total = 0;
    std::string folder;
    // Standard input, which cannot be opened twice: kept open from the plan to the split.
    Input input;
    // Null unless the input is a pipe, which tells SplitFile to open the file again. Declared
    // after input, so it is destroyed before it.
    std::unique_ptr<PcmSource> source;
};

// The library's threads for an image: split works on one at a time.
int SplitThreads(const SplitOptions& options) {
    return options.common.threads > 0 ? options.common.threads : AutomaticThreads(1);
}

// The cue sheet of an image: --cue, or its embedded one. False with the error line printed.
bool CueSheetOf(const Input& input, const PcmSource& source, const SplitOptions& options,
                CueSheet* sheet, int* status) {
    std::string text;
    std::string reason;
    if (!options.cue.empty()) {
        if (!ReadCueFile(options.cue, &text, &reason)) {
            *status = Fail(kExitNoSuchFile, options.cue, reason);
            return false;
        }
    } else {
        // APE's Cuesheet field, or a CUESHEET comment of any format.
        const char* embedded = AudiodecTagFind(source.Handle(), "CUESHEET", 0);
        if (embedded == nullptr) {
            *status = Fail(kExitUsage, input.name,
                           "has no embedded cue sheet (a Cuesheet field); name one with --cue");
            return false;
        }
        text = embedded;
    }
    // A parse error is blamed on the file the text came from: the cue file if one was named, else
    // the image.
    if (!ParseCueSheet(text, sheet, &reason)) {
        *status = Fail(kExitFailed, options.cue.empty() ? input.name : options.cue, reason);
        return false;
    }
    return true;
}

// The tracks of an image by its cue sheet; the status (0, or the one its message gave).
int PlanTracks(const Input& input, const SplitOptions& options, SplitPlan* plan) {
    const int rate = plan->format.sampleRate;
    const int64_t total = plan->total;
    const auto add = [&](int number, int64_t start, int64_t end, const std::string& title,
                         const std::string& artist) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%02d - ", number);
        // Stands in for the file name alone: an untitled track 7 becomes "07 - Track 7.wav" while
        // its planned title stays empty.
        const std::string shown = title.empty() ? "Track " + std::to_string(number) : title;
        plan->tracks.push_back(
            {number, start, end,
             plan->folder + "/" + FileNameFrom(prefix, shown, Extension(options.format)), title,
             artist});
    };
    const CueSheet& sheet = plan->sheet;
    // front() needs a sheet with at least one track, which ParseCueSheet has to ensure. Cue
    // positions count 75 frames a second, so an INDEX 01 at two seconds is frame 150, or sample
    // 88200 at 44100 Hz, and the pregap file 00 holds the samples before it.
    const int64_t first = CueFrameToSample(sheet.tracks.front().index1, rate);
    if (first > 0) {
        add(0, 0, std::min(first, total), "Pregap", sheet.performer);
    }
    for (size_t i = 0; i < sheet.tracks.size(); ++i) {
        const CueTrack& track = sheet.tracks[i];
        const int64_t start = CueFrameToSample(track.index1, rate);
        // A track ends where the next starts, so neighbours meet exactly and no sample falls
        // between them. An end past the audio needs no test of its own, as it is the next track's
        // start and is refused on the next round.
        const int64_t end = i + 1 < sheet.tracks.size()
                                ? CueFrameToSample(sheet.tracks[i + 1].index1, rate)
                                : total;
        // A start equal to the total is refused too, as it would leave an empty track. Tracks
        // already added stay in the plan until PlanSplit clears them.
        if (start >= total) {
            return Fail(kExitFailed, input.name,
                        "track " + std::to_string(track.number) +
                            " of the cue sheet starts past the end of the audio (" +
                            FormatTime(static_cast<double>(total) / rate) + ")");
        }
        add(track.number, start, end, track.title,
            track.performer.empty() ? sheet.performer : track.performer);
    }
    return kExitOk;
}

// Opens an image and plans its tracks; plan->status says whether it can be split.
void PlanSplit(const std::string& name, const SplitOptions& options, SplitPlan* plan) {
    Input input;
    if (plan->status = OpenInput(name, &input); plan->status != kExitOk) {
        return;
    }
    auto source = OpenSource(input, SplitThreads(options), &plan->status);
    // When either call fails, its status is already in the plan; the order also keeps CueSheetOf
    // from a null source.
    if (!source || !CueSheetOf(input, *source, options, &plan->sheet, &plan->status)) {
        return;
    }
    plan->format = source->Format();
    plan->total = source->TotalFrames();
    // The last track ends at the total, so an image of unknown length cannot be planned.
    if (plan->total < 0) {
        plan->status = Fail(kExitFailed, input.name, "the length of this input is not known ahead");
        return;
    }
    if (options.format == TrackFormat::Ape && plan->format.channels > 2) {
        plan->status = Fail(kExitFailed, input.name, "APE files hold one or two channels");
        return;
    }
    plan->folder = options.common.outputDir.empty() ? "." : options.common.outputDir;
    if (plan->status = PlanTracks(input, options, plan); plan->status != kExitOk) {
        // Tracks planned before the failure are dropped, so RunSplit does not check outputs that
        // will not be written.
        plan->tracks.clear();
    } else if (input.fromPipe) {
        plan->input = std::move(input);
        plan->source = std::move(source);
    }
}

// Splits an image as planned: standard input on the source kept from the plan, a file opened
// again (and refused if it changed meanwhile).
int SplitFile(const std::string& name, const SplitOptions& options, SplitPlan* plan,
              Progress* progress) {
    Input reopened;
    std::unique_ptr<PcmSource> source = std::move(plan->source);
    const Input& input = source ? plan->input : reopened;
    if (!source) {
        int status = kExitOk;
        if (status = OpenInput(name, &reopened); status != kExitOk) {
            return status;
        }
        if (source = OpenSource(reopened, SplitThreads(options), &status); !source) {
            return status;
        }
        // The cut points were computed from the earlier rate and length, so a changed file would
        // be cut in the wrong places.
        if (!(source->Format() == plan->format) || source->TotalFrames() != plan->total) {
            return Fail(kExitFailed, input.name, "changed while the split was planned");
        }
    }
    TrackSink sink(options, plan->tracks, plan->sheet, input.path);
    // The default range covers the whole image in one decode; the sink cuts it at the planned
    // positions.
    DecodeRange range;
    range.progress = progress;
    range.slot = progress->Start(input.name);
    const DecodeResult result = Decode(source.get(), range, &sink);
    progress->Done(range.slot);
    if (result.sinkFailed) {
        return sink.Status() != kExitOk ? sink.Status() : kExitFailed;
    }
    if (result.sourceFailed) {
        ReportDamages(input.name, *source, result.damages, true);
        return Fail(kExitFailed, input.name, result.reason);
    }
    // A decoder may stop early without an error; the count of finished tracks shows it.
    if (sink.Written() != plan->tracks.size()) {
        return Fail(kExitFailed, input.name, "the audio ended before the last track was complete");
    }
    if (!options.common.quiet) {
        PrintResult(input.name + ": " + std::to_string(plan->tracks.size()) +
                    " tracks written to " + plan->folder);
    }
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
    if (options.common.skip.given || options.common.until.given) {
        return UsageError("split: the cue sheet sets the ranges; --skip and --until do not apply");
    }
    options.cue = parsed.Get("--cue");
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
    if (parsed.Has("--flac-level") &&
        !ParseInt(parsed.Get("--flac-level"), 0, 8, &options.flacLevel)) {
        return UsageError("split: --flac-level takes 0 to 8");
    }
    if (parsed.files.empty()) {
        return UsageError("split needs an input file");
    }
    // Every image's tracks are planned first: no two may be one file, and none an input.
    std::vector<SplitPlan> plans(parsed.files.size());
    std::vector<BatchItem> items;
    std::vector<BatchItem> tracks;
    for (size_t i = 0; i < plans.size(); ++i) {
        // A plan that failed keeps its status for the batch and does not stop the other images
        // from being planned.
        PlanSplit(parsed.files[i], options, &plans[i]);
        // The output is left empty, as an image has many; the tracks list holds them for
        // CheckOutputs.
        items.push_back({parsed.files[i], ""});
        for (const TrackPlan& track : plans[i].tracks) {
            tracks.push_back({parsed.files[i], track.path});
        }
    }
    const OutputRules rules{"split",  OutputRules::Reads::kAudio,
                            "tracks", {},
                            "split",  options.format == TrackFormat::Ape ? "APE" : ""};
    if (!CheckOutputs(rules, tracks, false, &status)) {
        return status;
    }
    return RunBatch("split", items, options.common, [&](const BatchItem& item, Progress* progress) {
        // The index comes from the item's address, so RunBatch has to pass references into items
        // itself, not copies; the third item gives 2 and so the third plan.
        SplitPlan& plan = plans[static_cast<size_t>(&item - items.data())];
        return plan.status != kExitOk ? plan.status
                                      : SplitFile(item.input, options, &plan, progress);
    });
}

}  // namespace audiodec::cli
