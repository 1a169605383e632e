/*
 * Decodes audio files to WAV or bare PCM. RunDecode parses the options, plans the outputs and lets
 * RunBatch call DecodeFile for each item. For WAV, PlanWavFrame first chooses the bytes around the
 * PCM: the header stored in an APE file when all of it is decoded, or else a canonical one.
 * DecodeFile writes that header, streams the PCM through a WavWriter, adds the trailer and, where
 * the sizes were not known at the start, overwrites the header before committing.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ape/encode/WavStreamSizes.h"
#include "commands/Batch.h"
#include "commands/Commands.h"
#include "input/PcmSource.h"
#include "output/SafeOutput.h"
#include "output/WavWriter.h"

namespace audiodec::cli {

const char* const kDecodeHelp =
    "usage: audiodec decode IN OUT.wav [options]\n"
    "       audiodec decode IN... [-o DIR] [options]\n"
    "\n"
    "Decodes APE, Ogg Vorbis and MP3 files (recognised by their content) to WAV files, each at\n"
    "its own rate and channels. An APE file made from a WAV file gives that file back byte for\n"
    "byte. IN - reads standard input, OUT - writes standard output (the same bytes as a file\n"
    "would hold; for an input of unknown length a WAV header with its sizes 0xFFFFFFFF). With\n"
    "-o, or more than two names, each output is named after its input with .wav.\n"
    "\n"
    "  --raw               bare PCM, no WAV header\n"
    "  --skip POS          start at POS: a sample count or [[hh:]mm:]ss[.fraction]\n"
    "  --until POS         stop before POS (-POS: counted from the end)\n"
    "  -o, --output-dir D  write the outputs into folder D\n"
    "  -j, --jobs N        decode N files at once (default 1)\n"
    "  --threads N         decode one APE file on N threads (default: one per\n"
    "                      processor, at most 8)\n"
    "  -f, --force         replace existing outputs\n"
    "  -q, --quiet         no progress bar\n";

namespace {

struct DecodeOptions {
    CommonSettings common;
    bool raw = false;
};

// What comes before and after the PCM in a WAV output.
struct WavFrame {
    std::vector<uint8_t> header;
    std::vector<uint8_t> trailer;
    bool stored = false;  // the APE file's own header, written as it is
    // The header goes out with a data size of 0 and is overwritten once the PCM has been counted.
    bool patchLater = false;
};

// Files encoded from a stream before the encoder stored true sizes keep its placeholders (sox's
// 0x7FFFF000, say), which make the WAV file claim audio it does not have: the sizes of what the
// file holds are written instead, and said. A partial last block is part of the data chunk.
void KeepTrueSizes(const Input& input, PcmSource* source, WavFrame* frame) {
    const std::vector<uint8_t>& header = frame->header;
    if (header.size() < 8) {
        return;
    }
    // The data size is the last four bytes of the header, lowest byte first: 00 F0 FF 7F reads as
    // 0x7FFFF000. The length test above keeps this pointer inside the vector.
    const uint8_t* size = header.data() + header.size() - 4;
    const uint32_t stated = uint32_t{size[0]} | uint32_t{size[1]} << 8 | uint32_t{size[2]} << 16 |
                            uint32_t{size[3]} << 24;
    const auto align = static_cast<size_t>(std::max(1, source->Format().BlockAlign()));
    const uint64_t pcm = static_cast<uint64_t>(std::max<int64_t>(0, source->TotalFrames())) * align;
    // A trailer shorter than one block is taken as the rest of a cut last block and counted as
    // audio. For 16-bit stereo, with 4 bytes a block, a trailer of 3 bytes is all partial, while
    // one of 20 bytes is all trailer.
    const size_t partial = frame->trailer.size() < align ? frame->trailer.size() : 0;
    // StoreTrueSizes changes the header, so it must stay last: it runs only when the stated size
    // is a placeholder and differs from the real one. If it reports failure, no warning is given.
    if (!IsStreamPlaceholder(stated) || stated == pcm + partial ||
        !StoreTrueSizes(&frame->header, pcm + partial, frame->trailer.size() - partial)) {
        return;
    }
    Warn(input.name,
         "the stored WAV header holds a stream's placeholder sizes; the WAV file "
         "gets the true ones");
}

// The stored header of an APE file decoded whole, else a canonical one whose sizes are known
// now (a standard output or a range of known length) or patched once the decode is done.
int PlanWavFrame(const Input& input, PcmSource* source, const DecodeRange& range,
                 bool seekableOutput, WavFrame* frame, int* damageStatus) {
    const PcmFormat format = source->Format();
    // The stored header and trailer describe the complete file, so they are used only when nothing
    // is cut off at either end.
    if (source->Ape() != nullptr && range.start == 0 && range.end < 0) {
        std::string reason;
        bool unreadable = false;
        if (source->Ape()->WavParts(&frame->header, &frame->trailer, &reason, &unreadable)) {
            // The parts can be read and still hold no header. A canonical one is then made below,
            // and the trailer is kept.
            frame->stored = !frame->header.empty();
        } else if (unreadable) {
            Warn(input.name, reason + "; the WAV file gets a canonical header");
        } else {
            // The PCM is still worth having: under a canonical header, and said.
            *damageStatus =
                Fail(kExitDamaged, input.name, reason + "; the WAV file gets a canonical header");
        }
    }
    if (frame->stored) {
        KeepTrueSizes(input, source, frame);
        return kExitOk;
    }
    // A header that can be overwritten later needs no length now, so the source is not asked for
    // one.
    if (seekableOutput) {
        frame->patchLater = true;
        frame->header = WavHeader(format, 0, frame->trailer.size());
        return kExitOk;
    }
    int64_t frames = -1;
    if (range.end >= 0) {
        frames = range.end - range.start;
    } else if (const int64_t total = source->TotalFrames(); total >= 0) {
        frames = total - range.start;
    }
    // An unknown length is passed on as kUnknownLength, not as 0, which would claim an empty file.
    // Known frames become bytes: 1000 frames of 4 bytes give 4000.
    const uint64_t bytes =
        frames >= 0 ? static_cast<uint64_t>(frames) * static_cast<uint64_t>(format.BlockAlign())
                    : kUnknownLength;
    frame->header = WavHeader(format, bytes, frame->trailer.size());
    return kExitOk;
}

int DecodeFile(const BatchItem& item, const DecodeOptions& options, int jobs, Progress* progress) {
    Input input;
    DecodeRange range;
    int status = kExitOk;
    const auto source = OpenForDecoding(item.input, options.common, jobs, &input, &range, &status);
    if (!source) {
        return status;
    }
    SafeOutput out;
    if (const int opened = OpenOutput(&out, item.output, {input.path}, options.common.force);
        opened != kExitOk) {
        return opened;
    }
    // A broken stored header does not stop the decode. Its status is kept apart and merged with
    // the damage found in the audio at the end.
    int damageStatus = kExitOk;
    WavFrame frame;
    if (!options.raw) {
        PlanWavFrame(input, source.get(), range, !out.IsDirect(), &frame, &damageStatus);
        // The results of the Write calls are not looked at here; the check of out.Error() after
        // the decode catches a failure of this one too.
        out.Write(frame.header.data(), frame.header.size());
    }

    range.progress = progress;
    range.slot = progress->Start(input.name);
    WavWriter writer(&out, source->Format());
    const DecodeResult result = Decode(source.get(), range, &writer);
    progress->Done(range.slot);
    // This comes before the other checks so that a change of format in mid-stream is reported as
    // such, and not as a general failure.
    if (!writer.FormatChange().empty()) {
        return Fail(kExitFailed, input.name, writer.FormatChange());
    }
    if (out.Error() != 0) {
        return Fail(kExitWriteFailed, item.output, out.Reason());
    }
    if (result.sourceFailed) {
        ReportDamages(input.name, *source, result.damages, true);
        return Fail(kExitFailed, input.name, result.reason);
    }
    // Bare PCM gets neither header nor trailer, so none of the WAV size limits below apply to it.
    if (!options.raw) {
        out.Write(frame.trailer.data(), frame.trailer.size());
        if (frame.patchLater) {
            const uint64_t total = writer.Bytes() + frame.trailer.size() + frame.header.size();
            // WAV sizes are 32-bit fields. With 4294967000 bytes of PCM, a 44-byte header and a
            // 300-byte trailer, the total is 4294967344, above the limit of 4294967295, and the
            // output is not committed.
            if (total > UINT32_MAX) {
                return Fail(kExitFailed, input.name,
                            "the PCM is too long for a WAV file; decode with --raw");
            }
            const std::vector<uint8_t> final =
                WavHeader(source->Format(), writer.Bytes(), frame.trailer.size());
            // The new header replaces the first one in place, so both must have the same length;
            // otherwise the start of the PCM would be overwritten or old header bytes left behind.
            out.WriteAt(0, final.data(), final.size());
        }
    }
    if (!out.Commit()) {
        return Fail(kExitWriteFailed, item.output, out.Reason());
    }
    // A damaged stored header counts even when every audio frame was good.
    return Worse(damageStatus, ReportDamages(input.name, *source, result.damages, true));
}

}  // namespace

int RunDecode(const Arguments& args) {
    ParsedOptions parsed;
    int status = kExitUsage;
    if (!ParseOptions(args, "decode", {AUDIODEC_COMMON_OPTIONS, {"--raw", nullptr, false}}, &parsed,
                      &status)) {
        return status;
    }
    DecodeOptions options;
    if (!CommonFromOptions(parsed, "decode", 1, &options.common, &status)) {
        return status;
    }
    options.raw = parsed.Has("--raw");
    std::vector<BatchItem> items;
    OutputRules rules{"decode", OutputRules::Reads::kAudio, "WAV files", {"wav", "wave"}, "decoded",
                      ""};
    // Raw output has its own description and extensions, and these must be set before PlanOutputs
    // reads the rules.
    if (options.raw) {
        rules.writes = "bare PCM";
        rules.extensions = {"pcm", "raw"};
    }
    if (!PlanOutputs(rules, parsed.files, options.common, options.raw ? ".pcm" : ".wav", &items,
                     &status)) {
        return status;
    }
    const int jobs = EffectiveJobs(options.common, items.size());
    // The captured locals outlive the workers, since RunBatch returns only after its threads are
    // joined.
    return RunBatch("decode", items, options.common,
                    [&](const BatchItem& item, Progress* progress) {
                        return DecodeFile(item, options, jobs, progress);
                    });
}

}  // namespace audiodec::cli
