/*
 * Checks the MD5 helper against known digests, with each text hashed once in a single update and
 * once a byte at a time.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/Md5.h"

namespace audiodec::test {
namespace {

TEST(Md5, KnownDigests) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
    };
    for (const auto& [text, digest] : cases) {
        Md5 whole;
        whole.Update(text.data(), text.size());
        EXPECT_EQ(whole.Hex(), digest) << text.size();
        Md5 pieces;
        // One-byte updates carry the 1000-byte text across several 64-byte blocks, so input held
        // between calls must survive.
        for (char ch : text) {
            pieces.Update(&ch, 1);
        }
        EXPECT_EQ(pieces.Hex(), digest);
    }
}

}  // namespace
}  // namespace audiodec::test
