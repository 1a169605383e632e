/*
 * Converts audio files to FLAC, carrying over their tags, pictures and cue sheets. RunConvert
 * parses the options, plans the output names and lets RunBatch call ConvertFile for each item.
 * ConvertFile gathers the metadata first, because it is written ahead of the audio, then decodes
 * into a FlacWriter, finishes the stream and commits the output. An APE file read from a pipe
 * shows its tag only after the audio, so CarryPipeTag adds it between finishing and committing.
 */
#include <cerrno>
#include <string>
#include <vector>

#include "Options.h"
#include "commands/Batch.h"
#include "commands/Commands.h"
#include "output/FlacMetadataRewrite.h"
#include "output/FlacWriter.h"
#include "output/SafeOutput.h"
#include "tags/ApeTagFields.h"
#include "tags/PipeTag.h"
#include "tags/TagToFlac.h"

namespace audiodec::cli {

const char* const kConvertHelp =
    "usage: audiodec convert IN OUT.flac [options]\n"
    "       audiodec convert IN... [-o DIR] [options]\n"
    "\n"
    "Converts APE, Ogg Vorbis and MP3 files to FLAC (libFLAC): STREAMINFO with the MD5 of the\n"
    "decoded PCM, the audio bit-exact, an APE tag carried over as Vorbis comments (Year as\n"
    "DATE, Track 3/12 as TRACKNUMBER and TRACKTOTAL, ...), its cover art as PICTURE blocks and\n"
    "an embedded cue sheet as a CUESHEET block; an Ogg Vorbis file's comments and an MP3 file's\n"
    "ID3 tags by the same names, their pictures as PICTURE blocks. With -o, or more than two\n"
    "names, each output is named after its input with .flac.\n"
    "\n"
    "  --flac-level N      FLAC compression level 0 to 8 (default 5)\n"
    "  --skip POS, --until POS   convert only that part (see decode --help)\n"
    "  -o, --output-dir D  write the outputs into folder D\n"
    "  -j, --jobs N        convert N files at once (default 1)\n"
    "  --threads N         decode one APE file on N threads (default: one per\n"
    "                      processor, at most 8)\n"
    "  -f, --force         replace existing outputs\n"
    "  -q, --quiet         no progress bar\n";

namespace {

struct ConvertOptions {
    CommonSettings common;
    int level = 5;
};

// An APE file from a pipe: its tag comes after the audio, once the FLAC file is written. It is
// read from the pipe's end and its metadata put into the finished file (still the temporary one)
// before that is renamed into place. What cannot be carried is said: the tag of a FLAC file on
// standard output (its header is gone), of a part of the file (the cue sheet), a tag not whole.
int CarryPipeTag(const Input& input, const std::string& output, const PcmFormat& format,
                 int64_t total, bool whole, SafeOutput* out, const FlacWriter& writer,
                 std::vector<std::string>* notes) {
    // The tag sits in the last bytes of the pipe, so everything up to the end must be read before
    // Tail is asked for them. A read error loses only the tag: the audio is already written, so it
    // becomes a note and the conversion still succeeds.
    if (!input.stream->ReadToEnd()) {
        notes->push_back("the APE tag is left out: the rest of standard input cannot be read (" +
                         SystemReason(errno) + ")");
        return kExitOk;
    }
    bool allKept = false;
    // Taken before allKept is read: the order of a call's arguments is not fixed.
    const std::vector<uint8_t> tail = input.stream->Tail(&allKept);
    std::vector<TagField> fields;
    std::string why;
    if (!ReadPipeTag(tail, allKept, &fields, &why)) {
        notes->push_back("the APE tag is left out: " + why);
        return kExitOk;
    }
    if (fields.empty()) {
        return kExitOk;
    }
    // Bytes already sent to standard output cannot be rewritten. The number of fields goes into
    // the note so that the user sees what was lost.
    if (out->IsDirect()) {
        notes->push_back("the APE tag (" + std::to_string(fields.size()) +
                         " fields) is left out: it comes at the end of standard input, and the "
                         "FLAC file's header was written before it");
        return kExitOk;
    }
    // Cue times count from the start of the full file, so they would be wrong for a part of it.
    // Passing a list of one field to FindTagField applies its own name matching to that field.
    if (!whole) {
        std::erase_if(fields, [](const TagField& field) {
            return FindTagField({field}, "Cuesheet") != nullptr;
        });
    }
    FlacMetadata metadata;
    TagToFlac(fields, format.sampleRate, total, &metadata, notes);
    std::string reason;
    if (!RewriteFlacMetadata(out, writer.Bytes(), format, &metadata, &reason)) {
        // An error recorded in the output means that writing failed, and the output is named.
        // Otherwise the metadata itself could not be put in, and the input is named.
        return out->Error() != 0 ? Fail(kExitWriteFailed, output, reason)
                                 : Fail(kExitFailed, input.name, reason);
    }
    return kExitOk;
}

int ConvertFile(const BatchItem& item, const ConvertOptions& options, int jobs,
                Progress* progress) {
    Input input;
    DecodeRange range;
    int status = kExitOk;
    const auto source = OpenForDecoding(item.input, options.common, jobs, &input, &range, &status);
    if (!source) {
        return status;
    }
    SafeOutput out;
    // From here on, each return before Commit leaves the output uncommitted.
    if (const int opened = OpenOutput(&out, item.output, {input.path}, options.common.force);
        opened != kExitOk) {
        return opened;
    }
    const ApeFacts* ape = source->Ape();
    // An end below zero means open, so --skip 0 without --until still counts as the whole file and
    // keeps its cue sheet.
    const bool whole = range.start == 0 && range.end < 0;
    // The number of frames to be written, or -1 when unknown. A range from 44100 to 132300 gives
    // 88200. Without a fixed end, the length is asked for only for an APE source or a direct
    // output.
    int64_t total = -1;
    if (range.end >= 0) {
        total = range.end - range.start;
    } else if (ape != nullptr || out.IsDirect()) {
        total = source->TotalFrames() >= 0 ? source->TotalFrames() - range.start : -1;
    }
    const PcmFormat format = source->Format();
    FlacMetadata metadata;
    std::vector<std::string> notes;
    if (ape != nullptr) {
        std::vector<TagField> fields = ReadTagFields(ape->Tag());
        if (!whole) {
            // A part of the file: the cue sheet's times no longer hold.
            std::erase_if(fields, [](const TagField& field) {
                return FindTagField({field}, "Cuesheet") != nullptr;
            });
        }
        TagToFlac(fields, format.sampleRate, total, &metadata, &notes);
    } else {
        HandleTagsToFlac(source->Handle(), whole, &metadata, &notes);
    }
    FlacWriter writer(&out, format);
    // The metadata must be complete by now, since Start takes it before the first audio arrives.
    if (!writer.Start(options.level, total, &metadata)) {
        return Fail(kExitFailed, input.name, writer.Reason());
    }
    range.progress = progress;
    range.slot = progress->Start(input.name);
    const DecodeResult result = Decode(source.get(), range, &writer);
    // Done comes before the result is examined, so the progress slot is released on the error
    // paths too.
    progress->Done(range.slot);
    if (result.sinkFailed) {
        // An error in the output blames the output file. A sink that failed without one is
        // reported against the input.
        return Fail(out.Error() != 0 ? kExitWriteFailed : kExitFailed,
                    out.Error() != 0 ? item.output : input.name, writer.Reason());
    }
    if (result.sourceFailed) {
        // The returned status is dropped on purpose: the lines are wanted, but a decode that could
        // not go on counts as failed, not as damaged.
        ReportDamages(input.name, *source, result.damages, true);
        return Fail(kExitFailed, input.name, result.reason);
    }
    if (!writer.Finish()) {
        return Fail(out.Error() != 0 ? kExitWriteFailed : kExitFailed, item.output,
                    writer.Reason());
    }
    // This needs a finished FLAC stream that is not yet committed, so it stands between Finish and
    // Commit.
    if (ape != nullptr && input.stream) {
        if (const int failed =
                CarryPipeTag(input, item.output, format, total, whole, &out, writer, &notes);
            failed != kExitOk) {
            return failed;
        }
    }
    if (!out.Commit()) {
        return Fail(kExitWriteFailed, item.output, out.Reason());
    }
    // Notes wait until the commit has succeeded, so a conversion that fails prints its error
    // without them.
    for (const std::string& note : notes) {
        Warn(input.name, note);
    }
    return ReportDamages(input.name, *source, result.damages, true);
}

}  // namespace

int RunConvert(const Arguments& args) {
    ParsedOptions parsed;
    int status = kExitUsage;
    if (!ParseOptions(args, "convert", {AUDIODEC_COMMON_OPTIONS, {"--flac-level", nullptr, true}},
                      &parsed, &status)) {
        return status;
    }
    ConvertOptions options;
    if (!CommonFromOptions(parsed, "convert", 1, &options.common, &status)) {
        return status;
    }
    // Without the option, level keeps its default of 5; 0 and 8 are both accepted.
    if (parsed.Has("--flac-level") && !ParseInt(parsed.Get("--flac-level"), 0, 8, &options.level)) {
        return UsageError("convert: --flac-level takes 0 to 8");
    }
    std::vector<BatchItem> items;
    const OutputRules rules{
        "convert", OutputRules::Reads::kAudio, "FLAC files", {"flac", "fla"}, "converted", ""};
    if (!PlanOutputs(rules, parsed.files, options.common, ".flac", &items, &status)) {
        return status;
    }
    // The count after limiting is passed on to ConvertFile, where the automatic choice of decoder
    // threads depends on it. One file with 4 jobs asked for is treated as 1 job.
    const int jobs = EffectiveJobs(options.common, items.size());
    // The lambda refers to local variables of this function. That holds because RunBatch joins its
    // threads before it returns.
    return RunBatch("convert", items, options.common,
                    [&](const BatchItem& item, Progress* progress) {
                        return ConvertFile(item, options, jobs, progress);
                    });
}

}  // namespace audiodec::cli
