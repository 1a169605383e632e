/*
 * Turns the encode command line into a batch of jobs and runs each as one streaming pass from a
 * WAV or FLAC input to an APE output. RunEncode checks the options, has PlanOutputs pair inputs
 * with outputs, and hands the pairs to EncodeOne through RunBatch. EncodeOne opens the input as a
 * PcmInput, opens the output and sets ApeStreamEncoder to work between them. The tag has to be in
 * the options before the encoder is built, and the output is finished only after the encoder
 * succeeds.
 */
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Options.h"
#include "Paths.h"
#include "Progress.h"
#include "ape/encode/ApeEncoder.h"
#include "ape/encode/ApeStreamEncoder.h"
#include "ape/encode/WavStreamInput.h"
#include "commands/Batch.h"
#include "commands/Commands.h"
#include "input/FdByteStream.h"
#include "input/FlacInput.h"
#include "input/InputKind.h"
#include "output/ApeFileOutput.h"
#include "output/SafeOutput.h"
#include "tags/FlacTagToApe.h"

namespace audiodec::cli {

const char* const kEncodeHelp =
    "usage: audiodec encode IN OUT.ape [options]\n"
    "       audiodec encode IN... [-o DIR] [options]\n"
    "\n"
    "Compresses a WAV file (RIFF, RF64 or Wave64; PCM of 8, 16 or 24 bits, 1 or 2\n"
    "channels) or a FLAC file into an APE file. IN - reads standard input, OUT - writes\n"
    "standard output. Decoding gives a WAV file back byte for byte (its header and the\n"
    "chunks after the audio are stored; a stream's placeholder sizes become the true ones);\n"
    "a FLAC file's Vorbis comments become APE tag fields and its pictures cover items.\n"
    "\n"
    "  -c, --compression N     1000, 2000 (the default), 3000, 4000 or 5000\n"
    "  --file-version N        3930 to 3999 (default 3990)\n"
    "  --blocks-per-frame N    1 to 16777216 (default: the version's own, 294912 from\n"
    "                          3950, 73728 below; below 3980 only the version's own)\n"
    "  -o, --output-dir DIR    with many inputs: each output named after its input with\n"
    "                          .ape, in DIR (without -o beside its input)\n"
    "  -j, --jobs N            encode N files at once (default 1)\n"
    "  -f, --force             replace an existing output\n"
    "  -q, --quiet             no progress bar\n"
    "\n"
    "The input is read once, front to back, in the memory of one frame (a few MB),\n"
    "whatever its length. Standard output gets the file once it is whole, through an\n"
    "unnamed scratch file in TMPDIR (or /tmp), since an APE file's header comes last.\n"
    "A truncated input is encoded as far as it goes and named, with the samples\n"
    "expected and got.\n"
    "\n"
    "exit status: 0 done, 1 the input was truncated or damaged, 2 wrong command line,\n"
    "3 no such file, 4 not a WAV or FLAC file, 5 cannot write, 6 the encoder refused the\n"
    "input (a format or length an APE file cannot hold), 8 out of memory; with many files\n"
    "the highest any file got, after a summary line\n";

namespace {

// What is held of a WAV file's chunks before its audio, at most (a stream's are not bounded by
// a file size).
constexpr uint64_t kMostWavHeaderBytes = uint64_t{16} << 20;

struct EncodeSettings {
    ApeEncodeOptions options;  // level 2000, version 3990, the version's own frame size
    CommonSettings common;
};

// Names an input and an output in messages.
struct EncodeNames {
    std::string input;
    std::string output;
};

// The encoder's PCM input over source, by its kind, with the tag a FLAC stream's metadata
// becomes in *options and what cannot be carried in *notes: 0, or the status after the error
// line.
int OpenPcmInput(FdByteStream* source, InputKind kind, const std::string& output,
                 const EncodeNames& names, ApeEncodeOptions* options,
                 std::vector<std::string>* notes, std::unique_ptr<PcmInput>* pcm) {
    std::string reason;
    if (kind == InputKind::kWav) {
        auto wav = std::make_unique<WavStreamInput>(source, kMostWavHeaderBytes);
        // A failed read is explained by the source's own error, other refusals by the text in
        // reason.
        if (const int opened = wav->Open(&reason); opened != ERR_SUCCESS) {
            return opened == ERR_READ_FAILED
                       ? Fail(kExitNoSuchFile, names.input, SystemReason(source->Error()))
                       : Fail(kExitFailed, names.input, reason);
        }
        *pcm = std::move(wav);
        return kExitOk;
    }
    // Open gives no code, just null, so the source's error number tells a failed read from a
    // stream that was refused.
    auto flac = FlacInput::Open(source, &reason);
    if (!flac) {
        return source->Error() != 0
                   ? Fail(kExitNoSuchFile, names.input, SystemReason(source->Error()))
                   : Fail(kExitFailed, names.input, reason);
    }
    // The tag goes into the caller's options, so this has to run before EncodeOne builds the
    // encoder from them.
    FlacTagToApe(flac->Comments(), flac->Pictures(), options, notes);
    if (const FlacCueSheet* sheet = flac->CueSheet()) {
        // The sheet names the image by its own name, as an embedded cue sheet does.
        const std::string image = output == "-" ? "CDImage.ape" : NameOf(output);
        FlacCueSheetToApe(*sheet, flac->Format().sampleRate, image, options, notes);
    }
    // Copied before the move below, which leaves flac null.
    notes->insert(notes->end(), flac->LeftOut().begin(), flac->LeftOut().end());
    *pcm = std::move(flac);
    return kExitOk;
}

// The status of the encoder's answer, after the error line for a failure.
int EncodeStatus(int encoded, const FdByteStream& source, const ApeFileOutput& file,
                 const std::string& message, const EncodeNames& names) {
    // The cause is taken from where it is known: the source for a failed read, the output for a
    // failed write, the encoder's message for a bad argument or an unlisted code.
    switch (encoded) {
        case ERR_SUCCESS:
            return kExitOk;
        case ERR_OUT_OF_MEMORY:
            return Fail(kExitInternal, names.input, "out of memory");
        case ERR_READ_FAILED:
            return Fail(
                kExitNoSuchFile, names.input,
                source.Error() != 0 ? SystemReason(source.Error()) : "cannot be read to its end");
        case ERR_WRITE_FAILED:
            return Fail(kExitWriteFailed, names.output, file.Reason());
        case ERR_BAD_ARGUMENT:
            return Fail(kExitFailed, names.input, message);
        default:
            return Fail(kExitInternal, names.input, message);
    }
}

// What the finished file lacks of its input: a truncated input, damage a FLAC stream met.
int NameShortfall(const PcmInput& pcm, InputKind kind, uint64_t got, const EncodeNames& names) {
    int status = kExitOk;
    const int64_t stated = pcm.StatedBlocks();
    // A negative count means the input states no length. It is tested before the cast, since -1 as
    // unsigned would exceed any real count and make whole inputs look truncated. With 441000
    // stated and 300000 got, the warning gives both and the status becomes kExitDamaged.
    if (stated >= 0 && got < static_cast<uint64_t>(stated)) {
        Warn(names.input, "truncated: " + std::to_string(stated) + " samples expected, got " +
                              std::to_string(got));
        status = kExitDamaged;
    }
    if (kind == InputKind::kFlac) {
        // The cast holds because OpenPcmInput builds a FlacInput for this kind. Each damage gets
        // its own line, and they share one status with a truncation.
        for (const std::string& damage : static_cast<const FlacInput&>(pcm).Damage()) {
            Warn(names.input, "damaged: " + damage);
            status = kExitDamaged;
        }
    }
    return status;
}

// The input is opened, classified and parsed before OpenOutput is called, so one that cannot be
// used returns without reaching the output.
int EncodeOne(const std::string& input, const std::string& output, const EncodeSettings& settings,
              Progress* progress) {
    const EncodeNames names{input == "-" ? "standard input" : input,
                            output == "-" ? "standard output" : output};
    FdByteStream source;
    if (const int error = source.Open(input); error != 0) {
        return Fail(kExitNoSuchFile, names.input,
                    error == EISDIR ? "is a folder, not a file" : SystemReason(error));
    }
    bool readFailed = false;
    const InputKind kind = ClassifyEncoderInput(&source, &readFailed);
    // Tested before the kind, or a disk error would be reported as an unknown format.
    if (readFailed) {
        return Fail(kExitNoSuchFile, names.input, SystemReason(source.Error()));
    }
    if (kind == InputKind::kUnknown) {
        return Fail(kExitUnknownFormat, names.input,
                    "not a WAV (RIFF, RF64 or Wave64) or FLAC file");
    }
    // A copy for this job: OpenPcmInput adds the file's own tag to it, which must not reach other
    // files of the batch.
    ApeEncodeOptions options = settings.options;
    std::unique_ptr<PcmInput> pcm;
    std::vector<std::string> notes;
    if (const int status = OpenPcmInput(&source, kind, output, names, &options, &notes, &pcm);
        status != kExitOk) {
        return status;
    }

    SafeOutput out;
    // Standard input is an input file too when it is one.
    const std::string inputFile = input == "-" ? "/dev/stdin" : input;
    if (const int status = OpenOutput(&out, output, {inputFile}, settings.common.force);
        status != kExitOk) {
        return status;
    }
    ApeFileOutput file(&out);
    if (!file.Start()) {
        return Fail(kExitWriteFailed, names.output, file.Reason());
    }
    // Notes wait until the output has started, so a job that fails earlier prints its error line
    // alone.
    for (const std::string& note : notes) {
        Warn(names.input, note);
    }
    ApeStreamEncoder encoder(options);
    const int slot = progress->Start(names.input);
    const int64_t expected = pcm->ExpectedBlocks();
    const int rate = pcm->Format().sampleRate;
    // The callback borrows locals by reference, so they have to live until Encode returns. A
    // fraction of -1 stands for an unknown length. At 44100 Hz, 88200 of 441000 expected blocks
    // show as 0.2 and 2.0 seconds.
    encoder.OnProgress([&](uint64_t blocks) {
        progress->Update(
            slot, expected > 0 ? static_cast<double>(blocks) / static_cast<double>(expected) : -1.0,
            rate > 0 ? static_cast<double>(blocks) / rate : 0.0);
    });
    std::string message;
    const int encoded = encoder.Encode(*pcm, file, &message);
    // Closed before the result is looked at, so a failure ends the slot too and its error line
    // comes afterwards.
    progress->Done(slot);
    if (const int status = EncodeStatus(encoded, source, file, message, names); status != kExitOk) {
        return status;
    }
    // Reached only when encoding succeeded; the failure returns above leave without Finish. Its
    // own failure counts as a failed write, so success is not claimed before it.
    if (!file.Finish()) {
        return Fail(kExitWriteFailed, names.output, file.Reason());
    }
    // A truncated or damaged input still gives a finished file; just the warnings and the status
    // tell of it.
    return NameShortfall(*pcm, kind, encoder.Result().blocks, names);
}

}  // namespace

int RunEncode(const Arguments& args) {
    ParsedOptions parsed;
    int status = kExitUsage;
    if (!ParseOptions(args, "encode",
                      {{"--quiet", "-q", false},
                       {"--force", "-f", false},
                       {"--output-dir", "-o", true},
                       {"--jobs", "-j", true},
                       {"--compression", "-c", true},
                       {"--file-version", nullptr, true},
                       {"--blocks-per-frame", nullptr, true}},
                      &parsed, &status)) {
        return status;
    }
    EncodeSettings settings;
    if (!CommonFromOptions(parsed, "encode", 1, &settings.common, &status)) {
        return status;
    }
    ApeEncodeOptions& options = settings.options;
    // ParseInt sets the bounds and the remainder picks the five levels: 2500 lies in range but
    // leaves 500 and is refused.
    if (parsed.Has("--compression") &&
        (!ParseInt(parsed.Get("--compression"), 1000, 5000, &options.compressionLevel) ||
         options.compressionLevel % 1000 != 0)) {
        return UsageError("encode: -c takes 1000, 2000, 3000, 4000 or 5000");
    }
    if (parsed.Has("--file-version") &&
        !ParseInt(parsed.Get("--file-version"), 3930, 3999, &options.fileVersion)) {
        return UsageError("encode: --file-version takes 3930 to 3999");
    }
    // 1 << 24 is the 16777216 of the message. Whether the value goes with the chosen file version
    // is not tested here.
    if (parsed.Has("--blocks-per-frame") &&
        !ParseInt(parsed.Get("--blocks-per-frame"), 1, 1 << 24, &options.blocksPerFrame)) {
        return UsageError("encode: --blocks-per-frame takes 1 to 16777216");
    }
    // A lone name without -o gives no output to write to. Two names, or an empty list, pass on to
    // PlanOutputs.
    if (parsed.files.size() == 1 && settings.common.outputDir.empty()) {
        return UsageError(
            "encode needs an input (a WAV or FLAC file, or - for standard input) and an output "
            "APE file (or - for standard output), or inputs and -o DIR");
    }
    std::vector<BatchItem> items;
    const OutputRules rules{
        "encode", OutputRules::Reads::kEncoderInput, "APE files", {"ape"}, "encoded", ""};
    if (!PlanOutputs(rules, parsed.files, settings.common, ".ape", &items, &status)) {
        return status;
    }
    // The lambda borrows settings from this frame, so it must not be called after RunBatch
    // returns. Jobs that run at once share settings without writing to it.
    return RunBatch("encode", items, settings.common,
                    [&](const BatchItem& item, Progress* progress) {
                        return EncodeOne(item.input, item.output, settings, progress);
                    });
}

}  // namespace audiodec::cli
