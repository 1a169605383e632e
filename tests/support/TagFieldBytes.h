#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audiodec.h"

namespace audiodec::test {

// A field's value through the exports, as a host reads it (text as UTF-8); empty when the field
// is missing.
inline std::vector<uint8_t> FieldBytes(CAPETagStore* tag, const char16_t* name) {
    const int size = ApeDecoderTagGetFieldSize(tag, name);
    if (size < 0) {
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    EXPECT_EQ(ApeDecoderTagGetFieldBytes(tag, name, bytes.data(), size), size);
    return bytes;
}

}  // namespace audiodec::test
