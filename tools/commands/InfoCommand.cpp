/*
 * Reports the format, length, tags and APE or MP3 details of audio files, as text or as one JSON
 * line per file. RunInfo calls InfoFile for the files in order; Describe opens the input and
 * HandleFacts fills a vector of facts, each holding both renderings, so the order of pushing is
 * the order printed either way. Tags then reads from the decoder handle, which Describe hands back
 * with the source it belongs to. An APE pipe or an input of unknown length is first decoded to its
 * end, for its trailing tag or its length.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands/Batch.h"
#include "commands/Commands.h"
#include "input/PcmSource.h"
#include "tags/MemoryTag.h"

namespace audiodec::cli {

const char* const kInfoHelp =
    "usage: audiodec info FILE... [--json]\n"
    "\n"
    "Prints each file's format, sample rate, channels, bits, exact duration and bit rate (of the\n"
    "audio alone, tags not counted), its tags by their Vorbis comment names (TITLE, ARTIST,\n"
    "DATE, TRACKNUMBER, ...; APE items and ID3v2 frames named alike); for APE also its\n"
    "version, level, frames and tag, for MP3 the gapless trim it states.\n"
    "\n"
    "  --json              one JSON object per file and line, in the order given: \"file\",\n"
    "                      the facts, and \"tags\" (a name's values as a string, or an array\n"
    "                      when it has several); a file that fails gets \"file\" and \"error\"\n";

namespace {

// One fact about the file, as a JSON value and as text for people.
struct Fact {
    std::string key;
    std::string label;
    // A finished JSON value that InfoFile inserts as it stands: strings already quoted, numbers,
    // true, false and null bare.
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

// A tag's value on one line of text: control characters (a cue sheet's line breaks) escaped.
std::string OneLine(const std::string& value) {
    // JsonString adds exactly one quote at each end, so an empty value gives an empty result.
    // Quotes and backslashes inside the value come out escaped as well.
    const std::string quoted = JsonString(value);
    return quoted.substr(1, quoted.size() - 2);
}

// The unit goes into the text alone, so the JSON stays a bare number: 44100 with Hz gives 44100
// and "44100 Hz".
Fact Number(const char* key, const char* label, int64_t value, const std::string& unit = "") {
    const std::string digits = std::to_string(value);
    return {key, label, digits, unit.empty() ? digits : digits + " " + unit};
}

// Milliseconds are cut, not rounded: 1000000 frames at 44100 Hz give 22675 ms, shown as 22.675 s.
// A rate of 0 gives 0 instead of a division by zero.
Fact Duration(int64_t frames, int rate) {
    const int64_t ms = rate > 0 ? frames * 1000 / rate : 0;
    Fact duration = Number("duration_ms", "duration", ms);
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f s (%lld samples)",
                  static_cast<double>(ms) / 1000.0, static_cast<long long>(frames));
    duration.text = seconds;
    return duration;
}

void AddCommonFacts(std::vector<Fact>* facts, Format format, const PcmFormat& pcm, int64_t frames,
                    int64_t kbps) {
    facts->push_back({"format", "format", JsonString(FormatKey(format)), FormatTitle(format)});
    facts->push_back(Number("sample_rate", "sample rate", pcm.sampleRate, "Hz"));
    facts->push_back(Number("channels", "channels", pcm.channels));
    facts->push_back(Number("bits_per_sample", "bits per sample", pcm.bitsPerSample));
    facts->push_back(Duration(frames, pcm.sampleRate));
    facts->push_back(Number("bitrate_kbps", "bit rate", kbps, "kbps"));
}

const char* TagKey(int kind) {
    return kind == 2 ? "ape" : kind == 1 ? "id3v1" : nullptr;
}

// Frames the seek table places at or past the end of the file: the file was cut short. (The
// length the header implies is not asked of the library; the frames' offsets bound it.)
Fact Truncation(const ApeFacts& ape) {
    if (ape.FileBytes() < 0) {
        return {"truncated", "truncated", "null", "not known (read from a pipe)"};
    }
    int missing = 0;
    int64_t claimed = 0;
    // Walks back from the last frame and stops at the first that starts inside the file, which
    // relies on offsets rising with the frame number. For 1000 bytes and offsets 400, 900, 1000
    // and 1500, frames 3 and 2 are missing and frame 1 ends the loop.
    for (int frame = ape.Frames() - 1; frame >= 0; --frame) {
        const int offset = ape.FrameInfo(AUDIODEC_FRAME_INFO_OFFSET, frame);
        if (offset < ape.FileBytes()) {
            break;
        }
        // A frame needs at least one byte at its offset, hence the + 1: the offsets above give
        // 1501 as the least size of the whole file.
        claimed = std::max<int64_t>(claimed, int64_t{offset} + 1);
        ++missing;
    }
    if (missing == 0) {
        return {"truncated", "truncated", "false", "no"};
    }
    return {"truncated", "truncated", "true",
            std::to_string(ape.FileBytes()) + " of at least " + std::to_string(claimed) +
                " bytes (" + std::to_string(missing) + " of " + std::to_string(ape.Frames()) +
                " frames start past the end)"};
}

// What the APE family alone tells: the version, level and frame table, the tag's kind and size.
void AddApeFacts(const ApeFacts& ape, int64_t totalBlocks, CAPETagStore* tag,
                 std::vector<Fact>* facts) {
    facts->push_back(Number("file_version", "file version", ape.Query(AUDIODEC_INFO_FILE_VERSION)));
    const int level = ape.Query(AUDIODEC_INFO_COMPRESSION_LEVEL);
    Fact levelFact = Number("compression_level", "compression level", level);
    static constexpr const char* kLevelNames[] = {"fast", "normal", "high", "extra high", "insane"};
    // The test keeps the index within the five names: 3000 gives 2, high. Another level is shown
    // as its number alone.
    if (level % 1000 == 0 && level >= 1000 && level <= 5000) {
        levelFact.text += std::string(" (") + kLevelNames[level / 1000 - 1] + ")";
    }
    facts->push_back(levelFact);
    facts->push_back(Number("frames", "frames", ape.Query(AUDIODEC_INFO_FRAMES)));
    facts->push_back(Number("blocks_per_frame", "blocks per frame", ape.BlocksPerFrame()));
    facts->push_back(Number("total_blocks", "total blocks", totalBlocks));
    facts->push_back(Truncation(ape));
    const char* kind = tag != nullptr ? TagKey(ApeDecoderTagGetKind(tag)) : nullptr;
    facts->push_back({"tag", "tag", kind != nullptr ? JsonString(kind) : "null",
                      kind != nullptr ? kind : "none"});
    facts->push_back(Number("tag_bytes", "tag size",
                            tag != nullptr ? std::max(0, ApeDecoderTagGetSize(tag)) : 0, "bytes"));
    // A footer whose tag would reach into the audio or before the file: no tag is read from it.
    const bool damagedTag = ApeDecoderTagIsDamaged(tag) == 1;
    facts->push_back({"tag_damaged", "tag footer", damagedTag ? "true" : "false",
                      damagedTag ? "damaged or forged (no tag read from it)" : "sound"});
}

// The frames of an input decoded to its end from where it stands (a pipe, whose length is not
// known ahead and whose APE tag comes last), added to *frames.
bool ReadToEnd(PcmSource* source, int64_t* frames, std::string* reason) {
    std::vector<uint8_t> buffer(size_t{1} << 20);
    for (;;) {
        // Worked out anew each round, since the next frames may come in another format; at 4 bytes
        // per frame the 1 MiB buffer takes 262144. The minimum of 1 keeps the division defined.
        const auto align = static_cast<size_t>(std::max(1, source->Upcoming().BlockAlign()));
        const int got = source->Read(buffer.data(), static_cast<int>(buffer.size() / align));
        if (got < 0) {
            *reason = source->Reason();
            return false;
        }
        if (got == 0) {
            return true;
        }
        *frames += got;
    }
}

// The facts of a file through the one decoder, and beside it what only the APE family tells
// (of a pipe's tag, from the pipe's end once it is read).
bool HandleFacts(const Input& input, PcmSource* source, std::vector<Fact>* facts,
                 std::string* reason) {
    AudiodecInfo info{};
    info.size = sizeof info;
    AudiodecGetInfo(source->Handle(), &info);
    PcmFormat format = source->Format();
    int64_t frames = info.total_frames;
    const bool apePipe = source->Ape() != nullptr && input.stream;
    // An APE pipe is decoded through even when its length is known, because its tag lies after the
    // audio. A decoding error on the way fails the whole file.
    if (frames < 0 || apePipe) {
        int64_t counted = 0;
        if (!ReadToEnd(source, &counted, reason)) {
            return false;
        }
        frames = frames < 0 ? counted : frames;
    }
    // The depth of the source replaces that of the decoded PCM; at 0 the decoder's own depth
    // stays.
    if (info.source_bits_per_sample > 0) {
        format.bitsPerSample = info.source_bits_per_sample;
    }
    AddCommonFacts(facts, input.format, format, frames, info.bitrate_kbps);
    if (source->Ape() != nullptr) {
        std::unique_ptr<MemoryTag> pipeTag;
        bool whole = false;
        // This ReadToEnd is the byte stream's, not the function above: the decoder can be done
        // with the audio while the tag's bytes still follow in the pipe.
        if (apePipe && input.stream->ReadToEnd()) {
            pipeTag = std::make_unique<MemoryTag>(input.stream->Tail(&whole));
        }
        AddApeFacts(*source->Ape(), frames, pipeTag ? pipeTag->Store() : source->Ape()->Tag(),
                    facts);
    }
    if (input.format == Format::Mp3) {
        facts->push_back(Number("encoder_delay", "encoder delay", info.encoder_delay, "samples"));
        facts->push_back(
            Number("encoder_padding", "encoder padding", info.encoder_padding, "samples"));
    }
    return true;
}

// The file's tags in the vocabulary, names in their first order, as JSON and as lines of text.
void Tags(const Audiodec* handle, std::string* json, std::string* text) {
    // A vector, not a map, since names keep the order of their first appearance. ARTIST=A,
    // TITLE=T, ARTIST=B gives {"ARTIST": ["A", "B"], "TITLE": "T"}, while the text keeps three
    // lines in the library's order.
    std::vector<std::pair<std::string, std::vector<std::string>>> named;
    const int count = AudiodecTagCount(handle);
    for (int i = 0; i < count; ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        if (AudiodecTagGet(handle, i, &name, &value) != AUDIODEC_OK) {
            continue;
        }
        const auto same = std::find_if(named.begin(), named.end(),
                                       [name](const auto& entry) { return entry.first == name; });
        (same != named.end() ? same->second
                             : named.emplace_back(name, std::vector<std::string>{}).second)
            .emplace_back(value);
        char line[64];
        std::snprintf(line, sizeof line, "\n  %-18s ", name);
        *text += line + OneLine(value);
    }
    *json = "{";
    for (size_t i = 0; i < named.size(); ++i) {
        const auto& [name, values] = named[i];
        *json += (i > 0 ? ", " : "") + JsonString(name) + ": ";
        if (values.size() == 1) {
            *json += JsonString(values[0]);
            continue;
        }
        for (size_t v = 0; v < values.size(); ++v) {
            *json += (v == 0 ? "[" : ", ") + JsonString(values[v]);
        }
        *json += "]";
    }
    *json += "}";
}

// A file's facts and tags, or why it has none: one result.
int Describe(const std::string& name, std::vector<Fact>* facts, const Audiodec** handle,
             std::unique_ptr<PcmSource>* kept) {
    Input input;
    if (const int status = OpenInput(name, &input); status != kExitOk) {
        return status;
    }
    int status = kExitOk;
    *kept = OpenSource(input, 1, &status);
    PcmSource* source = kept->get();
    if (source == nullptr) {
        return status;
    }
    std::string reason;
    if (!HandleFacts(input, source, facts, &reason)) {
        return Fail(kExitFailed, name, reason);
    }
    *handle = source->Handle();
    return kExitOk;
}

int InfoFile(const std::string& name, bool json) {
    std::vector<Fact> facts;
    const Audiodec* handle = nullptr;
    // handle comes from this source, so the source has to live until Tags is done.
    std::unique_ptr<PcmSource> source;
    const int status = Describe(name, &facts, &handle, &source);
    if (status != kExitOk) {
        // A failed file still gets its JSON line, so lines and inputs match one to one. The
        // message is that of the latest failure and has to be fetched before another can replace
        // it.
        if (json) {
            PrintResult("{\"file\": " + JsonString(name) +
                        ", \"error\": " + JsonString(LatestFailure()) + "}");
        }
        return status;
    }
    std::string tagsJson;
    std::string tagsText;
    Tags(handle, &tagsJson, &tagsText);
    std::string text;
    if (json) {
        text = "{\"file\": " + JsonString(name);
        for (const Fact& fact : facts) {
            text += ", " + JsonString(fact.key) + ": " + fact.json;
        }
        text += ", \"tags\": " + tagsJson + "}";
    } else {
        text = name;
        for (const Fact& fact : facts) {
            char line[512];
            std::snprintf(line, sizeof line, "\n  %-18s %s", fact.label.c_str(), fact.text.c_str());
            text += line;
        }
        text += tagsText;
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
        // A failed file does not stop the others; its status is folded into the worst so far.
        worst = Worse(worst, InfoFile(file, parsed.Has("--json")));
    }
    // Standard output is buffered, so a full disk may show itself only at this flush; without the
    // test the status would still claim success.
    return std::fflush(stdout) == 0 ? worst : Worse(worst, kExitWriteFailed);
}

}  // namespace audiodec::cli
