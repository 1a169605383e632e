#pragma once

#include "engine/ErrorCode.h"

namespace audiodec {

// The public AUDIODEC_E_ code of an internal result: 0 for success, each internal cause to the
// one public code that names it.
int ToPublicError(int internal);

}  // namespace audiodec
