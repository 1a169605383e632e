/*
 * Sets up a decoder on a path, through the UTF-8 or UTF-16 entry point, and keeps whether that
 * succeeded. Field reads and hashing then go through that one decoder, and hashing moves its
 * position on, so a second hash covers only what is left.
 */
#include "support/ApeFileHandle.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace audiodec::test {

ApeFileHandle::ApeFileHandle(const std::string& path, PathEncoding encoding, const char* codePage) {
    if (codePage != nullptr) {
        EXPECT_EQ(ApeDecoderSetCodePage(Decoder(), codePage), AUDIODEC_OK);
    }
    if (encoding == PathEncoding::Utf8) {
        ready_ = ApeDecoderSetupUtf8(Decoder(), path.c_str());
    } else {
        ready_ = ApeDecoderSetup(Decoder(), ToU16(path).c_str());
    }
}

std::string ApeFileHandle::Field(const char16_t* name) const {
    char value[128] = {};
    return ApeDecoderGetTagField(Decoder(), Tag(), name, value, sizeof value) == 1 ? value
                                                                                   : "<none>";
}

bool ApeFileHandle::Decode(test::Md5* md5, int blocks) const {
    // With blocks = 2 the test sees 2, 1, then 0 and stops before a third decode; -1 counts away
    // from 0, so only the end of the file or an error stops it.
    for (int n; blocks-- != 0 && (n = ApeDecoderDecodeBlock(Decoder())) != 0;) {
        if (n < 0) {
            return false;
        }
        md5->Update(ApeDecoderGetBuffer(Decoder()), static_cast<size_t>(n));
    }
    return true;
}

std::string ApeFileHandle::PcmMd5() const {
    test::Md5 md5;
    return Decode(&md5) ? md5.Hex() : "damaged";
}

}  // namespace audiodec::test
