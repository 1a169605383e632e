/*
 * Checks audio files by decoding them in full or over a chosen part and throwing the samples away,
 * or hashing them when a checksum is wanted. RunVerify turns the arguments into options and a list
 * of batch items, and RunBatch calls VerifyFile for each item. VerifyFile opens the source,
 * decodes it, reports the damage found and prints one closing line. The options are set before the
 * batch starts and are just read from then on.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "commands/Batch.h"
#include "commands/Commands.h"
#include "input/StreamChecks.h"
#include "output/Md5Sink.h"

namespace audiodec::cli {

const char* const kVerifyHelp =
    "usage: audiodec verify FILE... [options]\n"
    "\n"
    "Decodes every file and checks it: APE frame CRCs; Ogg page checksums and the decoder's\n"
    "errors (holes); MP3 frame CRCs (Layer III frames that carry one), junk between frames, a\n"
    "cut-off last frame and a stream shorter than its Info tag states. Names the damaged frames\n"
    "or the times of the damage; status 1 when there is any.\n"
    "\n"
    "  --md5               print the MD5 of the decoded PCM as FLAC keeps it (metaflac\n"
    "                      --show-md5sum): of the bytes decode --raw writes, 8-bit samples signed\n"
    "  --skip POS, --until POS   check only that part (see decode --help)\n"
    "  -j, --jobs N        check N files at once (default: one per processor)\n"
    "  --threads N         check one APE file on N threads (default: one per\n"
    "                      processor, at most 8)\n"
    "  -q, --quiet         print only failures (and checksums), no progress bar\n";

namespace {

struct VerifyOptions {
    CommonSettings common;
    bool md5 = false;
};

// Picks the noun by count: 1 gives "1 frame", while 0 and 2 give "0 frames" and "2 frames".
std::string Plural(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Returns the exit status for one file. A source that cannot be opened ends here with the status
// OpenForDecoding stored, before a progress slot is taken, so there is none to release.
int VerifyFile(const std::string& name, const VerifyOptions& options, int jobs,
               Progress* progress) {
    Input input;
    DecodeRange range;
    int status = kExitOk;
    const auto source = OpenForDecoding(name, options.common, jobs, &input, &range, &status);
    if (!source) {
        return status;
    }
    const ApeFacts* ape = source->Ape();
    range.progress = progress;
    range.slot = progress->Start(input.name);
    Md5Sink md5;
    NullSink nothing;
    // The two sinks are different types, so one arm is cast to the shared base to give the
    // conditional a common type. Both objects live until the function ends, and the digest is read
    // after Decode is done.
    PcmSink* sink = options.md5 ? static_cast<PcmSink*>(&md5) : &nothing;
    const DecodeResult result = Decode(source.get(), range, sink);
    progress->Done(range.slot);

    int worst = ReportDamages(input.name, *source, result.damages, false);
    std::string summary = source->FramingSummary();
    // A decode that broke off counts as damage too, even if no damaged frame was listed.
    if (result.sourceFailed) {
        worst = Worse(worst, Fail(kExitDamaged, input.name, result.reason));
    }
    // The checksum is printed for damaged files and under --quiet as well; it covers whatever
    // reached the sink.
    if (options.md5) {
        PrintResult(md5.Hex() + "  " + input.name);
    }
    // For APE files frame counts replace the framing summary. With 2 damage entries in a file of
    // 120 frames the text is "2 of 120 frames damaged".
    if (ape != nullptr) {
        const int frames = ape->Frames();
        summary = worst == kExitOk ? Plural(frames, "frame", "frames") + " checked"
                                   : std::to_string(result.damages.size()) + " of " +
                                         std::to_string(frames) + " frames damaged";
    }
    if (worst == kExitOk) {
        if (!options.common.quiet) {
            PrintResult(input.name + ": ok" + (summary.empty() ? "" : ", " + summary));
        }
    } else {
        // This line ignores --quiet, unlike the ok line. Sources other than APE get no summary
        // here.
        PrintResult(input.name + ": damaged" +
                    (ape != nullptr && !summary.empty() ? ", " + summary : ""));
    }
    return worst;
}

}  // namespace

int RunVerify(const Arguments& args) {
    ParsedOptions parsed;
    // Starts as the usage status, so a parse that returns false without storing a code still ends
    // as a wrong command line.
    int status = kExitUsage;
    if (!ParseOptions(args, "verify", {AUDIODEC_COMMON_OPTIONS, {"--md5", nullptr, false}}, &parsed,
                      &status)) {
        return status;
    }
    VerifyOptions options;
    if (!CommonFromOptions(parsed, "verify", ProcessorCount(), &options.common, &status)) {
        return status;
    }
    options.md5 = parsed.Has("--md5");
    if (parsed.files.empty()) {
        return UsageError("verify needs at least one file");
    }
    std::vector<BatchItem> items;
    for (const std::string& file : parsed.files) {
        items.push_back({file, ""});
    }
    const int jobs = EffectiveJobs(options.common, items.size());
    // The callback refers to options and jobs by reference, so it must not be called after this
    // function has returned.
    const int worst =
        RunBatch("verify", items, options.common, [&](const BatchItem& item, Progress* progress) {
            return VerifyFile(item.input, options, jobs, progress);
        });
    std::fflush(stdout);
    return worst;
}

}  // namespace audiodec::cli
