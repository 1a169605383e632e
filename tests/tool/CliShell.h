#pragma once

#include <string>
#include <vector>

#include "support/fault/FaultInjection.h"

namespace audiodec::test {

// The tool's command line for the shell (CliFixture::Shell), to pipe into or out of.
inline std::string ToolLine(const std::vector<std::string>& args) {
    std::string line = ShellQuote(AUDIODEC_CLI);
    for (const std::string& arg : args) {
        line += " " + ShellQuote(arg);
    }
    return line;
}

}  // namespace audiodec::test
