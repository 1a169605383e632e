#include <cstdint>
#include <string>
#include <vector>

#include "ApeSource.h"
#include "Commands.h"
#include "OutputFile.h"
#include "PcmSource.h"
#include "Progress.h"
#include "audiodec.h"

namespace audiodec::cli {
namespace {

std::string Describe(const PcmFormat& format) {
    return std::to_string(format.sampleRate) + " Hz, " + std::to_string(format.channels) +
           (format.channels == 1 ? " channel" : " channels");
}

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
    std::vector<std::string> files;
    int usage = kExitUsage;
    if (!ParseQuietAndFiles(args, "decode", &quiet, &files, &usage)) {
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
    const PcmFormat pcmFormat = source->Format();
    std::string reason;
    OutputFile out;
    if (!out.Open(output, &reason)) {
        return Fail(kExitWriteFailed, output, reason);
    }

    // An APE file made from a WAV file gives that file back: its own header and trailer around
    // the PCM. Everything else gets a canonical header, written once the data size is known.
    std::vector<uint8_t> header;
    std::vector<uint8_t> trailer;
    if (!out.IsStandardOutput()) {
        if (format == Format::Ape) {
            const auto& ape = static_cast<const ApeSource&>(*source);
            header = ape.WavHeader();
            trailer = ape.WavTrailer();
        }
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
        if (piece.bytes > 0 && !(source->Format() == pcmFormat)) {
            progress.Finish();
            return Fail(kExitFailed, input,
                        "the streams of this chained file differ in format (" +
                            Describe(pcmFormat) + ", then " + Describe(source->Format()) +
                            "); a WAV file holds one");
        }
        damagedStream = damagedStream || piece.damaged;
        out.Write(piece.data, static_cast<size_t>(piece.bytes));
        dataBytes += static_cast<uint64_t>(piece.bytes);
        progress.Update(source->Progress(),
                        static_cast<double>(dataBytes) /
                            (pcmFormat.BlockAlign() * static_cast<double>(pcmFormat.sampleRate)));
    }
    progress.Finish();
    if (step == Step::Failed) {
        return Fail(kExitFailed, input, source->Reason());
    }

    if (!out.IsStandardOutput()) {
        out.Write(trailer.data(), trailer.size());
        if (header.empty()) {
            if (dataBytes + trailer.size() + 36 > UINT32_MAX) {
                return Fail(kExitFailed, input,
                            "the PCM is too long for a WAV file; decode to - for raw PCM");
            }
            const WaveFileHeader final = CanonicalHeader(pcmFormat, dataBytes, trailer.size());
            out.WriteAtStart(&final, sizeof final);
        }
    }
    if (!out.Close(&reason)) {
        return Fail(kExitWriteFailed, output, reason);
    }

    if (format == Format::Ape) {
        const auto& ape = static_cast<const ApeSource&>(*source);
        for (int frame : ape.DamagedFrames()) {
            Fail(kExitDamaged, input,
                 "damaged frame " + std::to_string(frame + 1) + " of " +
                     std::to_string(ape.Frames()) + " (decoded as silence)");
        }
    } else if (damagedStream) {
        Fail(kExitDamaged, input, "damaged data in the stream; decoding went on after it");
    }
    return damagedStream ? kExitDamaged : kExitOk;
}

}  // namespace audiodec::cli
