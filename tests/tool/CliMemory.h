#pragma once

#include <cstdint>
#include <string>

namespace audiodec::test {

// The tool's peak memory, measured on runs of the shell: the resident size means nothing under
// the sanitizers, whose own memory fills it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

struct Measured {
    int status = -1;
    long peakKb = 0;
};

// Runs the shell command line with a generated 16-bit stereo WAV stream of dataBytes on its
// standard input (music-like: a ramp with noise); the peak resident size is the command's own
// (it execs the tool).
Measured RunOnGeneratedStream(const std::string& line, uint64_t dataBytes);
// The same with nothing on its standard input.
Measured RunMeasured(const std::string& line);

}  // namespace audiodec::test
