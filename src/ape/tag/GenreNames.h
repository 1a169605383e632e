#pragma once

#include <cstdint>

namespace audiodec {

inline constexpr int GENRE_COUNT = 148;

// The ID3v1 genre name for a genre byte: indexes 148 and above (255 included) are "Undefined".
const char16_t* GenreName(uint8_t index);

}  // namespace audiodec
