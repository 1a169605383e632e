/*
 * Turns command-line text into checked settings. ParseOptions sorts the arguments into file names
 * and option values by a command's table, and CommonFromOptions then reads the shared options out
 * of that result with ParseInt and ParseStreamPoint. A stream point stays a sample count or a time
 * until ResolveStreamPoint gets the sample rate and length. The first two report a usage error and
 * set exitCode on failure; the small parsers just return false.
 */
#include "Options.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace audiodec::cli {

bool ParseOptions(const Arguments& args, const std::string& command,
                  std::initializer_list<OptionSpec> specs, ParsedOptions* parsed, int* exitCode) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // File names may stand between options. A lone "-" is a file name, and so is everything
        // after "--".
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            parsed->files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* match = nullptr;
        std::string value;
        // Kept apart from value because "--name=" gives an empty value on purpose and must not
        // swallow the next argument.
        bool hasValue = false;
        // For a spec with --jobs and -j that takes a value, "--jobs 4", "--jobs=4", "-j 4" and
        // "-j4" all match. The "=" has to follow the name directly, so a longer name with the same
        // beginning does not match.
        for (const OptionSpec& spec : specs) {
            const size_t length = std::strlen(spec.longName);
            if (arg == spec.longName) {
                match = &spec;
            } else if (spec.takesValue && arg.size() > length && arg[length] == '=' &&
                       arg.compare(0, length, spec.longName) == 0) {
                match = &spec;
                value = arg.substr(length + 1);
                hasValue = true;
            } else if (spec.shortName != nullptr && arg == spec.shortName) {
                match = &spec;
            } else if (spec.shortName != nullptr && spec.takesValue && arg.size() > 2 &&
                       arg.compare(0, 2, spec.shortName) == 0 && arg[1] != '-') {
                match = &spec;
                value = arg.substr(2);
                hasValue = true;
            }
            if (match != nullptr) {
                break;
            }
        }
        if (match == nullptr) {
            *exitCode = UsageError(command + ": unknown option " + arg);
            return false;
        }
        if (match->takesValue && !hasValue) {
            if (i + 1 >= args.size()) {
                *exitCode = UsageError(command + ": " + match->longName + " needs a value");
                return false;
            }
            // The next argument is taken as it stands, even with a leading "-", which lets --until
            // take a point counted from the end.
            value = args[++i];
        }
        // Stored under the long name whichever spelling was used, so lookups need only that one. A
        // repeated option keeps its last value.
        parsed->values[match->longName] = value;
    }
    return true;
}

bool ParseStreamPoint(const std::string& text, bool allowFromEnd, StreamPoint* point) {
    *point = StreamPoint{};
    std::string rest = text;
    if (!rest.empty() && rest[0] == '-') {
        if (!allowFromEnd) {
            return false;
        }
        point->fromEnd = true;
        rest.erase(0, 1);
    }
    if (rest.empty()) {
        return false;
    }
    point->given = true;
    // Without a colon or dot the number counts samples: "90" is 90 samples, while "90." and "1:30"
    // are 90 seconds.
    if (rest.find_first_of(":.") == std::string::npos) {
        // Eighteen digits always fit in 64 bits, so stoll cannot throw here.
        if (rest.size() > 18 || rest.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        point->samples = std::stoll(rest);
        return true;
    }
    // [[hh:]mm:]ss[.fraction]
    point->isTime = true;
    std::string whole = rest;
    std::string fraction;
    if (const size_t dot = rest.find('.'); dot != std::string::npos) {
        whole = rest.substr(0, dot);
        fraction = rest.substr(dot + 1);
        if (fraction.find_first_not_of("0123456789") != std::string::npos || fraction.size() > 9) {
            return false;
        }
    }
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = whole.find(':', start)) != std::string::npos; start = colon + 1) {
        parts.push_back(whole.substr(start, colon - start));
    }
    parts.push_back(whole.substr(start));
    if (parts.size() > 3) {
        return false;
    }
    int64_t seconds = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const bool first = i == 0;
        // Only a lone whole part may be empty: ".5" is half a second, but ":30" and "1:" are
        // refused.
        if ((part.empty() && !(first && parts.size() == 1)) || part.size() > 9 ||
            part.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        const int64_t value = part.empty() ? 0 : std::stoll(part);
        // Minutes and seconds after a colon stay below 60.
        if (!first && value >= 60) {
            return false;
        }
        // Each further part shifts the sum by a factor of 60: "1:02:03" goes 1, 62, 3723.
        seconds = seconds * 60 + value;
    }
    // Padding on the right makes the digits nanoseconds: "5" becomes 500000000, half a second.
    fraction.resize(9, '0');
    point->nanoseconds = seconds * 1000000000LL + std::stoll(fraction);
    return true;
}

bool ResolveStreamPoint(const StreamPoint& point, int rate, int64_t total, int64_t* frame) {
    int64_t offset = point.samples;
    if (point.isTime) {
        // Rounded to the nearest sample; exact for whole CD frames and milliseconds.
        const int64_t seconds = point.nanoseconds / 1000000000;
        const int64_t fraction = point.nanoseconds % 1000000000;
        // Whole seconds are multiplied apart from the fraction, which keeps the product with
        // nanoseconds small. At 44100 Hz, 0.013333333 s comes to 587.99 and rounds to 588.
        offset = seconds * rate + (fraction * rate + 500000000) / 1000000000;
    }
    if (point.fromEnd) {
        // A negative total means the length is unknown, so a point counted from the end has no
        // position.
        if (total < 0) {
            return false;
        }
        offset = total - offset;
        // A distance longer than the stream lands on its start: with a total of 1000, 300 from the
        // end is 700 and 1500 is 0.
        if (offset < 0) {
            offset = 0;
        }
    }
    *frame = total >= 0 && offset > total ? total : offset;
    return true;
}

bool CommonFromOptions(const ParsedOptions& parsed, const std::string& command, int defaultJobs,
                       CommonSettings* settings, int* exitCode) {
    settings->quiet = parsed.Has("--quiet");
    settings->force = parsed.Has("--force");
    settings->outputDir = parsed.Get("--output-dir");
    // Set before parsing because ParseInt writes only on success. The threads, skip and until
    // fields keep the caller's values when their options are absent.
    settings->jobs = defaultJobs;
    if (parsed.Has("--output-dir") && settings->outputDir.empty()) {
        *exitCode = UsageError(command + ": --output-dir needs a folder");
        return false;
    }
    if (parsed.Has("--jobs") && !ParseInt(parsed.Get("--jobs"), 1, 1024, &settings->jobs)) {
        *exitCode = UsageError(command + ": --jobs takes a number from 1 to 1024");
        return false;
    }
    if (parsed.Has("--threads") && !ParseInt(parsed.Get("--threads"), 1, 256, &settings->threads)) {
        *exitCode = UsageError(command + ": --threads takes a number from 1 to 256");
        return false;
    }
    // The false refuses a leading "-": a skip counts from the start only, while --until below
    // accepts both.
    if (parsed.Has("--skip") && !ParseStreamPoint(parsed.Get("--skip"), false, &settings->skip)) {
        *exitCode =
            UsageError(command + ": --skip takes a sample count or [[hh:]mm:]ss[.fraction]");
        return false;
    }
    if (parsed.Has("--until") && !ParseStreamPoint(parsed.Get("--until"), true, &settings->until)) {
        *exitCode = UsageError(command +
                               ": --until takes a sample count or [[hh:]mm:]ss[.fraction], "
                               "after - from the end");
        return false;
    }
    return true;
}

int ProcessorCount() {
    cpu_set_t set;
    // The affinity mask counts the processors this process may run on, which can be fewer than the
    // machine has. The online count is the fallback, held to at least 1 because sysconf can return
    // -1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

bool ParseInt(const std::string& text, int low, int high, int* value) {
    // Ten digits cannot overflow long long, so the range check below sees the true number. Signs
    // and spaces are refused by the digit test.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    long long result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (c - '0');
    }
    if (result < low || result > high) {
        return false;
    }
    *value = static_cast<int>(result);
    return true;
}

}  // namespace audiodec::cli
