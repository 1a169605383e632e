/*
 * Prints facts about one audio file, as a line of JSON or as an aligned list. RunInfo sniffs the
 * format, then ApeFacts queries the decoder for its values, while StreamFacts has to decode the
 * whole stream to measure its length. Both append to one list, whose order is the order of
 * printing. Each fact carries its JSON and text forms side by side, so the printing loops need no
 * knowledge of value types. Printing starts only when the list is complete, so a failure leaves no
 * partial result.
 */
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ApeSource.h"
#include "Commands.h"
#include "PcmSource.h"

namespace audiodec::cli {
namespace {

// One fact about the file, as a JSON value and as text for people.
struct Fact {
    std::string key;
    std::string label;
    // Finished JSON, copied out as it is: strings are already quoted and escaped, numbers and null
    // are bare.
    std::string json;
    std::string text;
};

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            // Bytes from 0x80 up arrive here too, since the cast above keeps them from comparing
            // as negative. UTF-8 text therefore passes unchanged.
            out += c;
        }
    }
    return out + "\"";
}

// The unit goes into the text only: 44100 with "Hz" gives the JSON number 44100 and the text
// "44100 Hz".
Fact Number(const char* key, const char* label, int64_t value, const std::string& unit = "") {
    const std::string digits = std::to_string(value);
    return {key, label, digits, unit.empty() ? digits : digits + " " + unit};
}

void AddCommonFacts(std::vector<Fact>* facts, Format format, const PcmFormat& pcm,
                    int64_t durationMs, int64_t kbps) {
    facts->push_back({"format", "format", JsonString(FormatKey(format)), FormatTitle(format)});
    facts->push_back(Number("sample_rate", "sample rate", pcm.sampleRate, "Hz"));
    facts->push_back(Number("channels", "channels", pcm.channels));
    facts->push_back(Number("bits_per_sample", "bits per sample", pcm.bitsPerSample));
    Fact duration = Number("duration_ms", "duration", durationMs);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f s", static_cast<double>(durationMs) / 1000.0);
    // People get seconds while the JSON keeps milliseconds: 61500 is shown as "61.500 s".
    duration.text = seconds;
    facts->push_back(duration);
    facts->push_back(Number("bitrate_kbps", "bit rate", kbps, "kbps"));
}

// A null result stands for any other kind and is shown as null in JSON and "none" in text.
const char* TagKey(int kind) {
    return kind == 2 ? "ape" : kind == 1 ? "id3v1" : nullptr;
}

bool ApeFacts(const std::string& path, std::vector<Fact>* facts, std::string* reason) {
    const auto ape = ApeSource::Open(path, reason);
    if (!ape) {
        return false;
    }
    AddCommonFacts(facts, Format::Ape, ape->Format(), ape->Query(kQueryDurationMs),
                   ape->Query(kQueryAverageKbps));
    facts->push_back(Number("file_version", "file version", ape->Query(kQueryFileVersion)));
    const int level = ape->Query(kQueryCompressionLevel);
    Fact levelFact = Number("compression_level", "compression level", level);
    static constexpr const char* kLevelNames[] = {"fast", "normal", "high", "extra high", "insane"};
    // The range check keeps the index within the five names: 3000 gives index 2, "high". Any other
    // level is shown as a bare number.
    if (level % 1000 == 0 && level >= 1000 && level <= 5000) {
        levelFact.text += std::string(" (") + kLevelNames[level / 1000 - 1] + ")";
    }
    facts->push_back(levelFact);
    facts->push_back(Number("frames", "frames", ape->Query(kQueryFrames)));
    facts->push_back(
        Number("blocks_per_frame", "blocks per frame", ape->Query(kQueryBlocksPerFrame)));
    facts->push_back(Number("total_blocks", "total blocks", ape->Query(kQueryTotalBlocks)));
    CAPETagStore* tag = ape->Tag();
    const char* kind = TagKey(ApeDecoderTagGetKind(tag));
    facts->push_back({"tag", "tag", kind != nullptr ? JsonString(kind) : "null",
                      kind != nullptr ? kind : "none"});
    facts->push_back(Number("tag_bytes", "tag size", ApeDecoderTagGetSize(tag), "bytes"));
    return true;
}

// The Ogg and MP3 families tell no exact length: it is the PCM they deliver, counted.
bool StreamFacts(const std::string& path, Format format, std::vector<Fact>* facts,
                 std::string* reason) {
    const auto source = OpenSource(path, format, reason);
    if (!source) {
        return false;
    }
    // The facts report the format the stream starts with, even if it changes later on.
    const PcmFormat first = source->Format();
    // Counted in whole sample instants per stretch of one format, so no rounding piles up.
    double milliseconds = 0.0;
    PcmFormat stretch = first;
    uint64_t stretchBytes = 0;
    // Adds the finished stretch to the total. With 4-byte blocks at 44100 Hz, 176400 bytes are
    // 44100 instants, or 1000 ms. A zero rate or block size is skipped because it would divide by
    // zero.
    const auto closeStretch = [&] {
        if (stretch.sampleRate > 0 && stretch.BlockAlign() > 0) {
            milliseconds += 1000.0 * static_cast<double>(stretchBytes / stretch.BlockAlign()) /
                            stretch.sampleRate;
        }
        stretchBytes = 0;
    };
    Piece piece;
    Step step;
    while ((step = source->Next(&piece)) == Step::Data) {
        // The piece in hand already has the new format, so the old stretch is closed before the
        // piece's bytes are counted.
        if (!(source->Format() == stretch)) {
            closeStretch();
            stretch = source->Format();
        }
        stretchBytes += static_cast<uint64_t>(piece.bytes);
    }
    // No format change follows the last stretch, so it is closed here.
    closeStretch();
    if (step == Step::Failed) {
        *reason = source->Reason();
        return false;
    }
    struct stat status {};
    // If stat fails, the size counts as 0 and the bit rate is reported as 0 instead of failing the
    // command.
    const double fileBytes =
        stat(path.c_str(), &status) == 0 ? static_cast<double>(status.st_size) : 0;
    // The small addition keeps a sum that lands just under a whole number, such as 999.9999999,
    // from being cut to 999.
    const auto durationMs = static_cast<int64_t>(milliseconds + 1e-6);
    // Bits per millisecond equal kilobits per second: 1000000 bytes over 60000 ms give 133. The
    // file size includes any tags.
    const int64_t kbps = milliseconds > 0 ? std::llround(fileBytes * 8.0 / milliseconds) : 0;
    AddCommonFacts(facts, format, first, durationMs, kbps);
    return true;
}

}  // namespace

int RunInfo(const Arguments& args) {
    bool json = false;
    std::vector<std::string> files;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            json = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("info: unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 1) {
        return UsageError("info needs one file");
    }
    const std::string& path = files[0];
    Format format = Format::Unknown;
    if (const int status = RecogniseFile(path, &format); status != kExitOk) {
        return status;
    }
    std::string reason;
    std::vector<Fact> facts;
    const bool ok = format == Format::Ape ? ApeFacts(path, &facts, &reason)
                                          : StreamFacts(path, format, &facts, &reason);
    if (!ok) {
        return Fail(kExitFailed, path, reason);
    }

    if (json) {
        std::string line = "{";
        for (size_t i = 0; i < facts.size(); ++i) {
            line += (i > 0 ? ", " : "") + JsonString(facts[i].key) + ": " + facts[i].json;
        }
        std::printf("%s}\n", line.c_str());
    } else {
        std::printf("%s\n", path.c_str());
        for (const Fact& fact : facts) {
            std::printf("  %-18s %s\n", fact.label.c_str(), fact.text.c_str());
        }
    }
    // Output is buffered, so a full disk or closed pipe may show up only at this flush.
    return std::fflush(stdout) == 0 ? kExitOk : kExitWriteFailed;
}

}  // namespace audiodec::cli
