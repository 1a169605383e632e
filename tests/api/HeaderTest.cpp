#include <gtest/gtest.h>

#include "audiodec.h"

extern "C" int audiodec_header_is_c(void);

TEST(PublicHeaderTest, RecordSizesAgreeBetweenCAndCpp) {
    EXPECT_EQ(audiodec_header_is_c(), 18 + 44);
}
