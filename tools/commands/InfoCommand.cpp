#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/Batch.h"
#include "commands/Commands.h"
#include "input/ApeSource.h"
#include "input/PcmSource.h"
#include "input/StreamChecks.h"
#include "input/StreamSources.h"

namespace audiodec::cli {

const char* const kInfoHelp =
    "usage: audiodec info FILE... [--json]\n"
    "\n"
    "Prints each file's format, sample rate, channels, bits, exact duration and bit rate (of the\n"
    "audio alone, tags not counted); for APE also its version, level, frames and tag. MP3\n"
    "files give their own rate and channels, and the format the library delivers beside them.\n"
    "\n"
    "  --json              one JSON object per file and line\n";

namespace {

// One fact about the file, as a JSON value and as text for people.
struct Fact {
    std::string key;
    std::string label;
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
            out += c;
        }
    }
    return out + "\"";
}

Fact Number(const char* key, const char* label, int64_t value, const std::string& unit = "") {
    const std::string digits = std::to_string(value);
    return {key, label, digits, unit.empty() ? digits : digits + " " + unit};
}

Fact Duration(int64_t frames, int rate) {
    const int64_t ms = rate > 0 ? frames * 1000 / rate : 0;
    Fact duration = Number("duration_ms", "duration", ms);
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f s (%lld samples)",
                  static_cast<double>(ms) / 1000.0, static_cast<long long>(frames));
    duration.text = seconds;
    return duration;
}

// frames: samples at rate, the output's rate (MP3 may deliver another rate than its own).
void AddCommonFacts(std::vector<Fact>* facts, Format format, const PcmFormat& pcm, int64_t frames,
                    int rate, int64_t kbps) {
    facts->push_back({"format", "format", JsonString(FormatKey(format)), FormatTitle(format)});
    facts->push_back(Number("sample_rate", "sample rate", pcm.sampleRate, "Hz"));
    facts->push_back(Number("channels", "channels", pcm.channels));
    facts->push_back(Number("bits_per_sample", "bits per sample", pcm.bitsPerSample));
    facts->push_back(Duration(frames, rate));
    facts->push_back(Number("bitrate_kbps", "bit rate", kbps, "kbps"));
}

int64_t Kbps(int64_t bytes, int64_t frames, int rate) {
    if (frames <= 0 || rate <= 0) {
        return 0;
    }
    return std::llround(static_cast<double>(bytes) * 8.0 * rate /
                        (static_cast<double>(frames) * 1000.0));
}

const char* TagKey(int kind) {
    return kind == 2 ? "ape" : kind == 1 ? "id3v1" : nullptr;
}

// The bytes of the APE frames alone: the library's average counts the whole file, its tags (a
// cover picture) and headers too. Each frame's length is exact, whatever the file's size; a last
// frame the file does not hold counts nothing.
int64_t ApeFrameBytes(ApeSource* ape) {
    int64_t bytes = 0;
    for (int frame = 0; frame < ape->Frames(); ++frame) {
        bytes +=
            std::max(0, ApeDecoderGetFrameInfo(ape->Handle(), AUDIODEC_FRAME_INFO_BYTES, frame));
    }
    return bytes;
}

void ApeFacts(ApeSource* ape, std::vector<Fact>* facts) {
    AddCommonFacts(facts, Format::Ape, ape->Format(), ape->TotalFrames(), ape->Format().sampleRate,
                   Kbps(ApeFrameBytes(ape), ape->TotalFrames(), ape->Format().sampleRate));
    facts->push_back(
        Number("file_version", "file version", ape->Query(AUDIODEC_INFO_FILE_VERSION)));
    const int level = ape->Query(AUDIODEC_INFO_COMPRESSION_LEVEL);
    Fact levelFact = Number("compression_level", "compression level", level);
    static constexpr const char* kLevelNames[] = {"fast", "normal", "high", "extra high", "insane"};
    if (level % 1000 == 0 && level >= 1000 && level <= 5000) {
        levelFact.text += std::string(" (") + kLevelNames[level / 1000 - 1] + ")";
    }
    facts->push_back(levelFact);
    facts->push_back(Number("frames", "frames", ape->Frames()));
    facts->push_back(Number("blocks_per_frame", "blocks per frame", ape->BlocksPerFrame()));
    facts->push_back(Number("total_blocks", "total blocks", ape->TotalFrames()));
    // Frames the seek table places at or past the end of the file: the file was cut short. (The
    // length the header implies is not asked of the library; the frames' offsets bound it.)
    int missing = 0;
    int64_t claimed = 0;
    for (int frame = ape->Frames() - 1; frame >= 0; --frame) {
        const int offset = ApeDecoderGetFrameInfo(ape->Handle(), AUDIODEC_FRAME_INFO_OFFSET, frame);
        if (offset < ape->FileBytes()) {
            break;
        }
        claimed = std::max<int64_t>(claimed, int64_t{offset} + 1);
        ++missing;
    }
    if (missing > 0) {
        facts->push_back({"truncated", "truncated", "true",
                          std::to_string(ape->FileBytes()) + " of at least " +
                              std::to_string(claimed) + " bytes (" + std::to_string(missing) +
                              " of " + std::to_string(ape->Frames()) +
                              " frames start past the end)"});
    } else {
        facts->push_back({"truncated", "truncated", "false", "no"});
    }
    CAPETagStore* tag = ape->Tag();
    const char* kind = TagKey(ApeDecoderTagGetKind(tag));
    facts->push_back({"tag", "tag", kind != nullptr ? JsonString(kind) : "null",
                      kind != nullptr ? kind : "none"});
    facts->push_back(Number("tag_bytes", "tag size", ApeDecoderTagGetSize(tag), "bytes"));
    // A footer whose tag would reach into the audio or before the file: no tag is read from it.
    const bool damagedTag = ApeDecoderTagIsDamaged(tag) == 1;
    facts->push_back({"tag_damaged", "tag footer", damagedTag ? "true" : "false",
                      damagedTag ? "damaged or forged (no tag read from it)" : "sound"});
}

bool StreamFacts(const Input& input, PcmSource* source, std::vector<Fact>* facts,
                 std::string* reason) {
    const PcmFormat output = source->Format();
    int64_t frames = source->TotalFrames();
    if (frames < 0) {
        // A pipe tells no length ahead: its frames are counted.
        std::vector<uint8_t> buffer(size_t{1} << 20);
        frames = 0;
        for (int got;
             (got = source->Read(buffer.data(), static_cast<int>(buffer.size() / 32))) > 0;) {
            frames += got;
        }
        if (!source->Reason().empty()) {
            *reason = source->Reason();
            return false;
        }
    }
    if (input.format == Format::Ogg) {
        AddCommonFacts(facts, Format::Ogg, output, frames, output.sampleRate,
                       Kbps(input.fileBytes, frames, output.sampleRate));
        return true;
    }
    // The file's own format as the library keeps it; the bit rate of the frames alone, so that
    // tags (an ID3v2 picture) do not count.
    const FramingReport mpeg = CheckMp3Frames(input.path);
    PcmFormat own = output;
    if (!Mp3OwnFormat(input, &own.sampleRate, &own.channels)) {
        own.sampleRate = mpeg.rate > 0 ? mpeg.rate : output.sampleRate;
        own.channels = mpeg.channels > 0 ? mpeg.channels : output.channels;
    }
    const int64_t kbps =
        mpeg.seconds > 0
            ? std::llround(static_cast<double>(mpeg.audioBytes) * 8.0 / (mpeg.seconds * 1000.0))
            : 0;
    AddCommonFacts(facts, Format::Mp3, own, frames, output.sampleRate, kbps);
    facts->push_back(Number("output_sample_rate", "output rate", output.sampleRate, "Hz"));
    facts->push_back(Number("output_channels", "output channels", output.channels));
    facts->push_back(Number("output_frames", "output samples", frames));
    return true;
}

int InfoFile(const std::string& name, bool json) {
    Input input;
    if (const int status = OpenInput(name, &input); status != kExitOk) {
        return status;
    }
    int status = kExitOk;
    const auto source = OpenSource(input, &status);
    if (!source) {
        return status;
    }
    std::vector<Fact> facts;
    if (input.format == Format::Ape) {
        ApeFacts(static_cast<ApeSource*>(source.get()), &facts);
    } else if (std::string reason; !StreamFacts(input, source.get(), &facts, &reason)) {
        return Fail(kExitFailed, name, reason);
    }
    std::string text;
    if (json) {
        text = "{";
        for (size_t i = 0; i < facts.size(); ++i) {
            text += (i > 0 ? ", " : "") + JsonString(facts[i].key) + ": " + facts[i].json;
        }
        text += "}";
    } else {
        text = name;
        for (const Fact& fact : facts) {
            char line[512];
            std::snprintf(line, sizeof line, "\n  %-18s %s", fact.label.c_str(), fact.text.c_str());
            text += line;
        }
    }
    PrintResult(text);
    return kExitOk;
}

}  // namespace

int RunInfo(const Arguments& args) {
    ParsedOptions parsed;
    int status = kExitUsage;
    if (!ParseOptions(args, "info", {{"--json", nullptr, false}}, &parsed, &status)) {
        return status;
    }
    if (parsed.files.empty()) {
        return UsageError("info needs a file");
    }
    int worst = kExitOk;
    for (const std::string& file : parsed.files) {
        worst = Worse(worst, InfoFile(file, parsed.Has("--json")));
    }
    return std::fflush(stdout) == 0 ? worst : Worse(worst, kExitWriteFailed);
}

}  // namespace audiodec::cli
