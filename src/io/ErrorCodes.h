#pragma once

namespace audiodec {

// Results of the APE code: 0 is success; every failure is -1 or one of these.
inline constexpr int ERR_SUCCESS = 0;
inline constexpr int ERR_UNDEFINED = -1;
inline constexpr int ERR_NO_INPUT = 87;
inline constexpr int ERR_READ_FAILED = 1000;
inline constexpr int ERR_WRITE_FAILED = 1001;
inline constexpr int ERR_BAD_INPUT_FILE = 1002;
inline constexpr int ERR_BAD_CHECKSUM = 1009;
inline constexpr int ERR_OUT_OF_MEMORY = 2000;
inline constexpr int ERR_BAD_ARGUMENT = 5000;

}  // namespace audiodec
