#pragma once

#include "Cli.h"

namespace audiodec::cli {

// Each takes the arguments after its name and returns the exit status.
int RunDecode(const Arguments& args);
int RunInfo(const Arguments& args);
int RunTag(const Arguments& args);
int RunVerify(const Arguments& args);
int RunEncode(const Arguments& args);

// Each command's --help text.
extern const char* const kTagHelp;
extern const char* const kEncodeHelp;

}  // namespace audiodec::cli
