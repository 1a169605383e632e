#pragma once

#include "Options.h"

namespace audiodec::cli {

// Each takes the arguments after its name and returns the exit status.
int RunDecode(const Arguments& args);
int RunInfo(const Arguments& args);
int RunTag(const Arguments& args);
int RunVerify(const Arguments& args);
int RunEncode(const Arguments& args);
int RunConvert(const Arguments& args);
int RunSplit(const Arguments& args);

// Each command's --help text.
extern const char* const kTagHelp;
extern const char* const kEncodeHelp;
extern const char* const kDecodeHelp;
extern const char* const kInfoHelp;
extern const char* const kVerifyHelp;
extern const char* const kConvertHelp;
extern const char* const kSplitHelp;

}  // namespace audiodec::cli
