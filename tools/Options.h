#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "Messages.h"

namespace audiodec::cli {

// A command's arguments, after its name.
using Arguments = std::vector<std::string>;

// Whole decimal number in [low, high]; false otherwise.
bool ParseInt(const std::string& text, int low, int high, int* value);

// One option a command takes: its long name ("--jobs"), an optional short one ("-j"), and
// whether a value follows (as the next argument, or after '=' for the long name, or glued to
// the short one: -j4).
struct OptionSpec {
    const char* longName;
    const char* shortName;
    bool takesValue;
};

struct ParsedOptions {
    std::map<std::string, std::string> values;  // by long name; "" for a flag
    std::vector<std::string> files;             // the rest, in order ("-" included)

    bool Has(const std::string& longName) const { return values.count(longName) > 0; }
    std::string Get(const std::string& longName) const {
        const auto found = values.find(longName);
        return found == values.end() ? std::string() : found->second;
    }
};

// False, with the usage error printed and *exitCode set, for an option the command does not
// take or one missing its value. "--" ends the options.
bool ParseOptions(const Arguments& args, const std::string& command,
                  std::initializer_list<OptionSpec> specs, ParsedOptions* parsed, int* exitCode);

// A point in the stream as --skip and --until take it: a sample count ("44100"), or a time
// "[[hh:]mm:]ss[.fraction]" with a decimal point in it or a colon; "-" before it counts from the
// end (--until only).
struct StreamPoint {
    bool given = false;
    bool fromEnd = false;
    bool isTime = false;
    int64_t samples = 0;
    int64_t nanoseconds = 0;
};
bool ParseStreamPoint(const std::string& text, bool allowFromEnd, StreamPoint* point);
// The sample frame it names at rate in a stream of total frames (-1 unknown); false when it
// needs a length that is not known.
bool ResolveStreamPoint(const StreamPoint& point, int rate, int64_t total, int64_t* frame);

// The settings every decoding command shares.
struct CommonSettings {
    bool quiet = false;
    bool force = false;
    std::string outputDir;  // -o: empty when not given
    int jobs = 1;
    int threads = 0;  // 0: chosen per file
    StreamPoint skip;
    StreamPoint until;
};
// The specs of the common options, for ParseOptions.
#define AUDIODEC_COMMON_OPTIONS                                                            \
    {"--quiet", "-q", false}, {"--force", "-f", false}, {"--output-dir", "-o", true},      \
        {"--jobs", "-j", true}, {"--threads", nullptr, true}, {"--skip", nullptr, true}, { \
        "--until", nullptr, true                                                           \
    }
// Reads the common options out of parsed; false with the usage error printed.
bool CommonFromOptions(const ParsedOptions& parsed, const std::string& command, int defaultJobs,
                       CommonSettings* settings, int* exitCode);

// Processors this process may run on.
int ProcessorCount();

}  // namespace audiodec::cli
