#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>

namespace audiodec::test {

// A fresh seed each run finds more; AUDIODEC_TEST_SEED replays the one a failure printed.
inline uint32_t TestSeed() {
    const char* given = std::getenv("AUDIODEC_TEST_SEED");
    if (given != nullptr && *given != '\0') {
        return static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
    }
    return std::random_device{}();
}

}  // namespace audiodec::test
