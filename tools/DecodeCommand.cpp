/*
 * Runs the decode command: opens the input in whatever format it has, copies its PCM piece by
 * piece to the output and ends with an exit status that reflects any damage. A file gets a WAV
 * header, either the one stored in an APE file or a canonical one written first as a placeholder
 * and filled in at the end; standard output gets bare PCM. The output is committed after the
 * stream, trailer and header have been dealt with, so the earlier error returns leave it
 * uncommitted.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "ApeSource.h"
#include "Commands.h"
#include "PcmSource.h"
#include "Progress.h"
#include "SafeOutput.h"
#include "audiodec.h"

namespace audiodec::cli {
namespace {

std::string Describe(const PcmFormat& format) {
    return std::to_string(format.sampleRate) + " Hz, " + std::to_string(format.channels) +
           (format.channels == 1 ? " channel" : " channels");
}

// Used twice for one file: with sizes of 0 to reserve the space, then with the real ones. Both
// have the same length, so the second exactly covers the first.
WaveFileHeader CanonicalHeader(const PcmFormat& format, uint64_t dataBytes, size_t trailerBytes) {
    WAVEFORMATEX record;
    FillWaveFormatEx(&record, format.sampleRate, format.bitsPerSample, format.channels);
    WaveFileHeader header;
    // The sizes are 32-bit fields; the caller has checked that they fit.
    FillWaveHeader(&header, static_cast<int>(static_cast<uint32_t>(dataBytes)), &record,
                   static_cast<int>(trailerBytes));
    return header;
}

}  // namespace

int RunDecode(const Arguments& args) {
    bool quiet = false;
    bool force = false;
    std::vector<std::string> files;
    int usage = kExitUsage;
    if (!ParseQuietAndFiles(args, "decode", &quiet, &files, &usage, &force)) {
        return usage;
    }
    if (files.size() != 2) {
        return UsageError("decode needs an input file and an output file (or - for raw PCM)");
    }
    const std::string& input = files[0];
    const std::string& output = files[1];

    Format format = Format::Unknown;
    int exitCode = kExitOk;
    const auto source = OpenAnySource(input, &format, &exitCode);
    if (!source) {
        return exitCode;
    }
    // Taken once as the format of the whole output; the loop compares later pieces with it.
    const PcmFormat pcmFormat = source->Format();
    SafeOutput out;
    if (const int status = OpenOutput(&out, output, {input}, force); status != kExitOk) {
        return status;
    }

    // An APE file made from a WAV file gives that file back: its own header and trailer around
    // the PCM. Everything else gets a canonical header, written once the data size is known.
    std::vector<uint8_t> header;
    std::vector<uint8_t> trailer;
    bool damagedParts = false;
    if (!out.IsStandardOutput()) {
        std::string reason;
        // The cast relies on OpenAnySource returning an ApeSource whenever it reports Format::Ape.
        if (format == Format::Ape &&
            !static_cast<const ApeSource&>(*source).WavParts(&header, &trailer, &reason)) {
            // The PCM is still worth having: under a canonical header, and said.
            Fail(kExitDamaged, input, reason + "; the WAV file gets a canonical header");
            damagedParts = true;
        }
        // Empty when the input is not APE, when no header was stored, or when WavParts failed and
        // cleared it; the same test after the loop decides whether a header has to be filled in.
        if (!header.empty()) {
            out.Write(header.data(), header.size());
        } else {
            const WaveFileHeader placeholder = CanonicalHeader(pcmFormat, 0, 0);
            out.Write(&placeholder, sizeof placeholder);
        }
    }

    Progress progress(!quiet);
    uint64_t dataBytes = 0;
    bool damagedStream = false;
    Piece piece;
    Step step;
    while ((step = source->Next(&piece)) == Step::Data) {
        // A piece without data cannot mix formats in the output, so a change of format counts once
        // bytes arrive in it.
        if (piece.bytes > 0 && !(source->Format() == pcmFormat)) {
            progress.Finish();
            return Fail(kExitFailed, input,
                        "the streams of this chained file differ in format (" +
                            Describe(pcmFormat) + ", then " + Describe(source->Format()) +
                            "); a WAV file holds one");
        }
        damagedStream = damagedStream || piece.damaged;
        if (!out.Write(piece.data, static_cast<size_t>(piece.bytes))) {
            break;  // reported below, once the progress bar is gone
        }
        dataBytes += static_cast<uint64_t>(piece.bytes);
        // Seconds of audio written: 176400 bytes at 44100 Hz with 4 bytes a block make 1. The
        // product is taken in double, so it cannot overflow an int.
        progress.Update(source->Progress(),
                        static_cast<double>(dataBytes) /
                            (pcmFormat.BlockAlign() * static_cast<double>(pcmFormat.sampleRate)));
    }
    progress.Finish();
    // Tested before the step, because a failed write leaves the loop with step still at Data,
    // which would look like a good end.
    if (out.Error() != 0) {
        return Fail(kExitWriteFailed, output, out.Reason());
    }
    if (step == Step::Failed) {
        return Fail(kExitFailed, input, source->Reason());
    }

    if (!out.IsStandardOutput()) {
        // Has to follow the last PCM byte, so it waits for the end of the stream.
        out.Write(trailer.data(), trailer.size());
        if (header.empty()) {
            // The RIFF size covers the data, the trailer and 36 of the 44 header bytes, so without
            // a trailer the longest PCM is 4294967259 bytes. A stored header is passed on as it is
            // and needs no such test.
            if (dataBytes + trailer.size() + 36 > UINT32_MAX) {
                return Fail(kExitFailed, input,
                            "the PCM is too long for a WAV file; decode to - for raw PCM");
            }
            const WaveFileHeader final = CanonicalHeader(pcmFormat, dataBytes, trailer.size());
            // Overwrites the placeholder at offset 0, now that the data size is known.
            out.WriteAt(0, &final, sizeof final);
        }
    }
    if (!out.Commit()) {
        return Fail(kExitWriteFailed, output, out.Reason());
    }

    if (format == Format::Ape) {
        const auto& ape = static_cast<const ApeSource&>(*source);
        // These frames count from 0 and the message from 1, so frame 0 is reported as damaged
        // frame 1.
        for (int frame : ape.DamagedFrames()) {
            Fail(kExitDamaged, input,
                 "damaged frame " + std::to_string(frame + 1) + " of " +
                     std::to_string(ape.Frames()) + " (decoded as silence)");
        }
    } else if (damagedStream) {
        Fail(kExitDamaged, input, "damaged data in the stream; decoding went on after it");
    }
    // Damage does not withhold the output: the file is committed by now, and the status tells a
    // script that it is not a perfect copy.
    return damagedStream || damagedParts ? kExitDamaged : kExitOk;
}

}  // namespace audiodec::cli
