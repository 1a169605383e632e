#pragma once

#include <string>
#include <vector>

#include "Options.h"

namespace audiodec::cli {

struct BatchItem {
    std::string input;
    std::string output;  // empty for commands without one
};

// What a command reads and writes, for the checks of its outputs.
struct OutputRules {
    enum class Reads {
        kAudio,         // APE, Ogg Vorbis and MP3 files, as AudiodecDetect tells them
        kEncoderInput,  // WAV (RIFF, RF64, Wave64) and FLAC files, as encode tells them
    };
    std::string command;  // "decode"
    Reads reads = Reads::kAudio;
    std::string writes;                   // for messages: "WAV files"
    std::vector<std::string> extensions;  // the names of what it writes: "wav", "wave"
    std::string verb;                     // "A and B would both be decoded to C"
    // A format among those it reads that its outputs are too ("APE" for APE tracks): an
    // existing output of it is replaced with -f like any other.
    std::string alsoWrites;
};

// The outputs of a command that writes one file per input (extension like ".wav"): with -o DIR
// every name is an input and its output goes there; without it two names are IN OUT, and any
// other number are inputs whose outputs go beside them. Each output is named after its input
// with the new extension. An OUT whose extension names another format than the command writes
// is refused, and every output is checked (CheckOutputs). False with the usage error printed.
bool PlanOutputs(const OutputRules& rules, const std::vector<std::string>& files,
                 const CommonSettings& settings, const std::string& extension,
                 std::vector<BatchItem>* items, int* exitCode);

// Refuses, before anything is written, the outputs by which a run would lose an input: two
// inputs whose outputs are one file, an output that is one of the inputs, and an existing file
// of a kind the command reads (or one that cannot be read to tell), even with -f. namedPair:
// the items are the two names of IN OUT, which the message then explains. False with the usage
// error printed (exit 2).
bool CheckOutputs(const OutputRules& rules, const std::vector<BatchItem>& items, bool namedPair,
                  int* exitCode);

}  // namespace audiodec::cli
