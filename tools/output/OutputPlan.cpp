/*
 * Works out which file each input is written to and refuses a plan that would destroy something
 * the command reads. PlanOutputs turns the names on the command line into input and output pairs,
 * passes them to CheckOutputs, and last checks the extension of an output the user named.
 * CheckOutputs first looks for two inputs sharing one output, then holds each existing output
 * against the inputs and against the formats the command reads. Nothing is created or changed
 * here; the first problem found is printed, its exit code stored in *exitCode, and the run
 * refused.
 */
#include "output/OutputPlan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "Messages.h"
#include "Paths.h"
#include "audiodec.h"
#include "input/FdByteStream.h"
#include "input/Formats.h"
#include "input/InputKind.h"

namespace audiodec::cli {
namespace {

// Names that say what a file holds, and that format as messages name it.
struct AudioExtension {
    const char* extension;
    const char* format;
};
// Extensions are lower case here because ExtensionOf lowers what it is compared with.
constexpr AudioExtension kAudioExtensions[] = {
    {"wav", "WAV"},    {"wave", "WAV"},     {"bwf", "WAV"},     {"rf64", "RF64"},
    {"w64", "Wave64"}, {"flac", "FLAC"},    {"fla", "FLAC"},    {"ape", "APE"},
    {"mp3", "MP3"},    {"mp2", "MPEG"},     {"mp1", "MPEG"},    {"ogg", "Ogg"},
    {"oga", "Ogg"},    {"opus", "Opus"},    {"m4a", "MPEG-4"},  {"aac", "AAC"},
    {"wma", "WMA"},    {"wv", "WavPack"},   {"aif", "AIFF"},    {"aiff", "AIFF"},
    {"aifc", "AIFF"},  {"mka", "Matroska"}, {"pcm", "raw PCM"}, {"raw", "raw PCM"},
};

// The extension of a path's name, lower case; "" for none (a name that only starts with a dot
// has none).
std::string ExtensionOf(const std::string& path) {
    const std::string name = NameOf(path);
    const size_t dot = name.find_last_of('.');
    // Only the last dot counts: "a.b.WAV" gives "wav", while ".wav" and "song" give "".
    if (dot == std::string::npos || dot == 0) {
        return "";
    }
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

// Returns nullptr for an extension not in the table, which PlanOutputs takes as no claim about the
// contents.
const char* FormatOfExtension(const std::string& extension) {
    for (const AudioExtension& known : kAudioExtensions) {
        if (extension == known.extension) {
            return known.format;
        }
    }
    return nullptr;
}

// Ends a message for someone who typed two input files and had the second taken as the output.
std::string PairHint(const OutputRules& rules) {
    return "; two names are taken as IN OUT: to " + rules.command +
           " several files, name a folder for their outputs with -o DIR";
}

// What an existing regular file holds among what the command reads: the format's name in
// *kind, "" for none of them. False with *error when it cannot be read to tell.
bool ReadableKind(const OutputRules& rules, const std::string& path, std::string* kind,
                  int* error) {
    // Each command is judged by the detection that fits its own inputs, so a file counts as
    // readable here by its contents and not by its name.
    if (rules.reads == OutputRules::Reads::kAudio) {
        const int detected = AudiodecDetect(path.c_str());
        if (detected == AUDIODEC_E_NOT_FOUND) {
            return true;  // gone meanwhile
        }
        // Other negative results mean the file could not be examined. They become errno values so
        // that the caller can word both branches alike.
        if (detected < 0) {
            *error = detected == AUDIODEC_E_ACCESS      ? EACCES
                     : detected == AUDIODEC_E_NO_MEMORY ? ENOMEM
                                                        : EIO;
            return false;
        }
        const Format format = FormatOfDetected(detected);
        *kind = format == Format::Unknown ? "" : FormatTitle(format);
        return true;
    }
    FdByteStream stream;
    if (const int opened = stream.Open(path); opened != 0) {
        *error = opened;
        // A file that vanished since the caller's stat is nothing to lose, so it counts as success
        // with an empty kind.
        return opened == ENOENT;
    }
    bool failed = false;
    const InputKind input = ClassifyEncoderInput(&stream, &failed);
    if (failed) {
        *error = stream.Error() != 0 ? stream.Error() : EIO;
        return false;
    }
    *kind = input == InputKind::kWav ? "WAV" : input == InputKind::kFlac ? "FLAC" : "";
    return true;
}

// Where an output would be written: the file it names when there is one (so that links and
// other spellings of one file meet), else the real path of its folder and its name.
std::string PlaceOf(const std::string& path) {
    struct stat status {};
    // Device and inode identify an existing file whatever path leads to it. The "file " and "name
    // " prefixes keep the two sorts of key from ever being equal.
    if (::stat(path.c_str(), &status) == 0) {
        return "file " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    }
    const std::string folder = FolderOf(path);
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr),
                                                           &std::free);
    // If the folder cannot be resolved, its path as given is used, so equal spellings still
    // collide.
    return "name " + (real ? std::string(real.get()) : folder) + "/" + NameOf(path);
}

// Returns true when two items lead to one place, with the message printed. For example, "a.ape"
// and "a.mp3" in one folder would both become "a.wav".
bool SharedOutput(const OutputRules& rules, const std::vector<BatchItem>& items, int* exitCode) {
    std::map<std::string, const BatchItem*> places;
    for (const BatchItem& item : items) {
        if (item.output == "-") {
            continue;
        }
        // emplace leaves an existing entry as it is, so on a clash place still points to the
        // earlier item, which the message names first.
        const auto [place, added] = places.emplace(PlaceOf(item.output), &item);
        if (!added) {
            *exitCode =
                UsageError(rules.command + ": " + place->second->input + " and " + item.input +
                           " would both be " + rules.verb + " to " + item.output);
            return true;
        }
    }
    return false;
}

// An existing output that is an input, or of a kind the command reads, or unreadable.
bool LosesAnInput(const OutputRules& rules, const BatchItem& item,
                  const std::vector<std::pair<dev_t, ino_t>>& inputs, bool namedPair,
                  int* exitCode) {
    struct stat status {};
    // Standard output is not checked here, and a path that cannot be followed to a file holds
    // nothing to lose.
    if (item.output == "-" || ::stat(item.output.c_str(), &status) != 0) {
        return false;
    }
    // Comes before the file type check, so an input that is a device or FIFO is refused as its own
    // output as well.
    if (std::find(inputs.begin(), inputs.end(), std::pair{status.st_dev, status.st_ino}) !=
        inputs.end()) {
        *exitCode =
            Fail(kExitUsage, item.output, "is an input file; the output must be another file");
        return true;
    }
    if (!S_ISREG(status.st_mode)) {
        return false;  // a device or FIFO is written where it is, and holds no file
    }
    std::string kind;
    int error = 0;
    // When the contents cannot be told, the output is refused: replacing it might lose a file the
    // command could have read.
    if (!ReadableKind(rules, item.output, &kind, &error)) {
        if (error == ENOMEM) {
            *exitCode = Fail(kExitInternal, item.output, "out of memory");
            return true;
        }
        *exitCode = UsageError(rules.command + ": " + item.output + " exists and cannot be read (" +
                               SystemReason(error) + "), so whether " + rules.command +
                               " reads it cannot be told: it is not replaced");
        return true;
    }
    // Files of no readable kind are left to the -f rule when the output is opened, and so are
    // files of the kind the command itself writes.
    if (kind.empty() || kind == rules.alsoWrites) {
        return false;
    }
    const char* article = kind == "WAV" || kind == "FLAC" ? "a " : "an ";
    *exitCode =
        UsageError(rules.command + ": " + item.output + " is " + article + kind + " file, which " +
                   rules.command + " reads: it is never an output, not even with -f" +
                   (namedPair ? PairHint(rules) : ""));
    return true;
}

// Puts the input's base name, with its last extension swapped, into folder, or beside the input
// when folder is empty. "music/song.live.ape" with ".wav" gives "music/song.live.wav", or
// "out/song.live.wav" for folder "out".
std::string OutputName(const std::string& input, const std::string& folder,
                       const std::string& extension) {
    const size_t slash = input.find_last_of('/');
    std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    // A leading dot does not start an extension, so ".ape" becomes ".ape.wav" and the base name is
    // never empty because of this step.
    if (dot != std::string::npos && dot > 0) {
        base.erase(dot);
    }
    const std::string where = !folder.empty()              ? folder
                              : slash == std::string::npos ? ""
                                                           : input.substr(0, slash);
    // The slash is added only where the folder lacks one, so "out" and "out/" give the same name.
    return (where.empty() ? "" : where + (where.back() == '/' ? "" : "/")) + base + extension;
}

}  // namespace

bool CheckOutputs(const OutputRules& rules, const std::vector<BatchItem>& items, bool namedPair,
                  int* exitCode) {
    if (SharedOutput(rules, items, exitCode)) {
        return false;
    }
    // All inputs are gathered before any output is checked, because one item's output may be
    // another item's input.
    std::vector<std::pair<dev_t, ino_t>> inputs;
    for (const BatchItem& item : items) {
        struct stat status {};
        // Standard input may be redirected from a file, and that file must not be overwritten
        // either. Inputs that cannot be examined are left out.
        if (item.input == "-" ? ::fstat(STDIN_FILENO, &status) == 0
                              : ::stat(item.input.c_str(), &status) == 0) {
            inputs.emplace_back(status.st_dev, status.st_ino);
        }
    }
    // Stops at the first item that fails, so one message is printed and *exitCode belongs to it.
    return std::none_of(items.begin(), items.end(), [&](const BatchItem& item) {
        return LosesAnInput(rules, item, inputs, namedPair, exitCode);
    });
}

bool PlanOutputs(const OutputRules& rules, const std::vector<std::string>& files,
                 const CommonSettings& settings, const std::string& extension,
                 std::vector<BatchItem>* items, int* exitCode) {
    if (files.empty()) {
        *exitCode = UsageError(rules.command + " needs an input file");
        return false;
    }
    // Two names mean IN OUT only without an output folder; with one, both are inputs.
    const bool pair = settings.outputDir.empty() && files.size() == 2;
    if (pair) {
        items->push_back({files[0], files[1]});
    } else {
        for (const std::string& file : files) {
            // Standard input has no name to derive an output from, so outside the IN OUT form it
            // is refused, even with an output folder.
            if (file == "-") {
                *exitCode = UsageError(
                    rules.command + ": standard input (-) needs an output name: " + rules.command +
                    " - OUT");
                return false;
            }
            items->push_back({file, OutputName(file, settings.outputDir, extension)});
        }
    }
    // Checked before the extension, so a second name that is really an input file gets the more
    // telling message.
    if (!CheckOutputs(rules, *items, pair, exitCode)) {
        return false;
    }
    // A name the user gave: its extension says what they meant it to hold.
    const std::string named = pair ? ExtensionOf(files[1]) : "";
    // Only a known audio extension the command does not write is refused: for a command writing
    // "wav", "x.flac" is turned down, while "x.out" and a name without an extension pass.
    const char* format = FormatOfExtension(named);
    if (pair && files[1] != "-" && format != nullptr &&
        std::find(rules.extensions.begin(), rules.extensions.end(), named) ==
            rules.extensions.end()) {
        *exitCode = UsageError(rules.command + ": " + files[1] + " is a name for " + format +
                               " audio, but " + rules.command + " writes " + rules.writes +
                               PairHint(rules));
        return false;
    }
    return true;
}

}  // namespace audiodec::cli
