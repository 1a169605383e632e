/*
 * Builds the environment assignments that run a program under the fault shim, and reads back the
 * counts it reports. Each assignment ends in a space so that the program can follow directly. A
 * field left empty or zero adds none, so a value already in the environment still reaches the
 * program.
 */
#include "support/fault/FaultInjection.h"

#include <fstream>

namespace audiodec::test {

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A single quote can't be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string reopened: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string FaultPlan::Prefix() const {
    // A sanitized program refuses a library preloaded ahead of its runtime unless told not to.
    std::string prefix =
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" "
        "LD_PRELOAD=" +
        ShellQuote(AUDIODEC_FAULT_SHIM) + " ";
    if (!rules.empty()) {
        prefix += "AUDIODEC_FAULT=" + ShellQuote(rules) + " ";
    }
    if (!folder.empty()) {
        prefix += "AUDIODEC_FAULT_DIR=" + ShellQuote(folder) + " ";
    }
    if (allocOver != 0) {
        prefix += "AUDIODEC_FAULT_ALLOC_OVER=" + std::to_string(allocOver) + " ";
    }
    if (!report.empty()) {
        prefix += "AUDIODEC_FAULT_REPORT=" + ShellQuote(report) + " ";
    }
    return prefix;
}

std::map<std::string, unsigned long> ReadFaultReport(const std::string& path) {
    std::map<std::string, unsigned long> counts;
    std::ifstream in(path);
    std::string kind;
    unsigned long count = 0;
    // Reading stops at the first pair that doesn't parse, and a repeated kind keeps its last
    // count.
    while (in >> kind >> count) {
        counts[kind] = count;
    }
    return counts;
}

}  // namespace audiodec::test
