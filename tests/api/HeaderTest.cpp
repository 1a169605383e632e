#include <gtest/gtest.h>

#include <set>
#include <string>

#include "audiodec.h"

extern "C" int audiodec_header_is_c(void);

TEST(PublicHeaderTest, RecordSizesAgreeBetweenCAndCpp) {
    EXPECT_EQ(audiodec_header_is_c(), 18 + 44);
}

// A host shows AudiodecErrorText for whatever code it got: each code has a text of its own.
TEST(PublicHeaderTest, EveryCodeHasItsOwnText) {
    const std::string unknown = AudiodecErrorText(-1000);
    std::set<std::string> texts;
    for (int code = AUDIODEC_OK; code >= AUDIODEC_E_NEED_MORE; --code) {
        SCOPED_TRACE(code);
        const std::string text = AudiodecErrorText(code);
        EXPECT_NE(text, unknown);
        EXPECT_TRUE(texts.insert(text).second) << "shared: " << text;
    }
}
