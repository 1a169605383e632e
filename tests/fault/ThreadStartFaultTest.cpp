// A handle's worker threads starting while allocations fail, at each allocation of the start in
// turn: the read fails with AUDIODEC_E_NO_MEMORY and so does every later call, nothing is left
// running and nothing leaks. Once the threads run, the rest of the file allocates nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audiodec.h"
#include "fault/FailingAllocator.h"
#include "support/ProcessThreads.h"

namespace {

using namespace audiodec::test;

constexpr int kThreads = 4;

const std::string& TenFrames() {
    static const std::string path =
        std::string(AUDIODEC_APE_FIXTURE_DIR) + "/v3990_l4000_s16_bpf1000.ape";
    return path;
}

// The thread count is set before the Setup, but the threads start only with the first read, so a
// caller can arm allocation failures in between. The caller deletes the handle.
ApeDecoder* OpenWithThreads() {
    ApeDecoder* d = ApeDecoderNew();
    EXPECT_EQ(ApeDecoderSetThreads(d, kThreads), 0);
    EXPECT_TRUE(ApeDecoderSetupUtf8(d, TenFrames().c_str()));
    return d;
}

TEST(ThreadStartFault, EveryFailingAllocationOfTheStartFailsCleanly) {
    const int before = ProcessThreads();
    std::vector<uint8_t> pcm(1 << 20);
    long allocations = 0;
    {
        ApeDecoder* d = OpenWithThreads();
        const long start = AllocationCount();
        // This first read starts the threads; the allocations counted around it set the range of n
        // for the failing runs below.
        ASSERT_EQ(ApeDecoderRead(d, pcm.data(), 1000), 1000);
        allocations = AllocationCount() - start;
        EXPECT_EQ(ProcessThreads(), before + kThreads);
        const long running = AllocationCount();
        int n = 0;
        // Ends at 0 (end of file) or at a negative error, hence the check on n after it.
        while ((n = ApeDecoderRead(d, pcm.data(), 777)) > 0) {
        }
        EXPECT_EQ(n, 0);
        EXPECT_EQ(ApeDecoderTellFrame(d), ApeDecoderGetTotalFrames(d));
        EXPECT_EQ(AllocationCount() - running, 0) << "allocated while the threads ran";
        ApeDecoderDelete(d);
    }
    ASSERT_GT(allocations, kThreads);
    for (const bool onlyOne : {true, false}) {
        for (long n = 1; n <= allocations; ++n) {
            SCOPED_TRACE(std::string(onlyOne ? "only allocation " : "allocations from ") +
                         std::to_string(n));
            ApeDecoder* d = OpenWithThreads();
            // Armed only after the Setup, so n = 1 is the read's own first allocation. Disarmed
            // straight after the read, so that the checks can allocate.
            onlyOne ? FailAllocationOnly(n) : FailAllocationsFrom(n);
            const int result = ApeDecoderRead(d, pcm.data(), 1000);
            DisarmAllocationFailures();
            EXPECT_EQ(result, AUDIODEC_E_NO_MEMORY);
            // Checked before the handle is deleted: the failed read itself must end the threads it
            // started.
            EXPECT_TRUE(ProcessThreadsComeTo(before)) << "threads left running";
            // Allocations work again by now, so these errors come from the failure the handle
            // remembers.
            EXPECT_EQ(ApeDecoderRead(d, pcm.data(), 1000), AUDIODEC_E_NO_MEMORY);
            EXPECT_EQ(ApeDecoderDecodeBlock(d), -1);
            EXPECT_EQ(ApeDecoderSeekFrame(d, 0), AUDIODEC_E_NO_MEMORY);
            EXPECT_EQ(ApeDecoderGetError(d), AUDIODEC_E_NO_MEMORY);
            ApeDecoderDelete(d);
        }
    }
}

}  // namespace
