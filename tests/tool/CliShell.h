#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/fault/FaultInjection.h"

namespace audiodec::test {

// A shell command line run from a test, its standard output and error kept apart in dir.
inline Outcome RunShell(const TempDir& dir, const std::string& line) {
    const std::string out = dir.File("stdout");
    const std::string err = dir.File("stderr");
    const std::string command = "{ " + line + "; } >" + ShellQuote(out) + " 2>" + ShellQuote(err);
    const int raw = std::system(command.c_str());
    Outcome run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadText(out);
    run.err = ReadText(err);
    return run;
}

// The tool's command line for the shell.
inline std::string ToolLine(const std::vector<std::string>& args) {
    std::string line = ShellQuote(AUDIODEC_CLI);
    for (const std::string& arg : args) {
        line += " " + ShellQuote(arg);
    }
    return line;
}

}  // namespace audiodec::test
