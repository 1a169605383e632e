#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace audiodec::test {

// Clang links its sanitizer runtime into the program, and that runtime's malloc and operator new
// are then found before the shim's: allocation rules cannot reach such a program.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AUDIODEC_SHIM_MISSES_ALLOCATIONS 1
#endif
#endif
#ifdef AUDIODEC_SHIM_MISSES_ALLOCATIONS
inline constexpr bool kShimSeesAllocations = false;
#else
inline constexpr bool kShimSeesAllocations = true;
#endif

// A run of a program under the fault shim (tests/support/fault/FaultShim.c describes the rules).
// Prefix() goes in front of the program in a shell command line, so that only that program,
// and not the shell, is preloaded.
struct FaultPlan {
    std::string rules;       // AUDIODEC_FAULT, e.g. "write:3:ENOSPC" or "fsync:1+"
    std::string folder;      // AUDIODEC_FAULT_DIR: only I/O on paths in it counts
    uint64_t allocOver = 0;  // AUDIODEC_FAULT_ALLOC_OVER: larger allocations fail
    std::string report;      // AUDIODEC_FAULT_REPORT: where the counts are written at exit

    std::string Prefix() const;
};

// The counts a run wrote to its report file, by kind ("write", "fsync", "ftruncate", "rename",
// "open", "malloc", "new", "injected"); empty when the file is missing (the run died early).
std::map<std::string, unsigned long> ReadFaultReport(const std::string& path);

// Single-quotes text for the shell.
std::string ShellQuote(const std::string& text);

}  // namespace audiodec::test
