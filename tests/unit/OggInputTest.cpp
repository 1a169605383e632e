#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "io/ByteSource.h"
#include "ogg/OggInput.h"
#include "support/TempDir.h"

namespace {

// A sparse file with a marker beyond 4 GiB: a seek cut to 32 bits lands elsewhere (or fails),
// and a 32-bit position cannot tell where the stream is.
TEST(OggInputTest, SeekAndTellReachBeyondFourGibibytes) {
    audiodec::test::TempDir dir;
    const std::string path = dir.File("sparse.bin");
    constexpr ogg_int64_t kMarkerAt = (ogg_int64_t{1} << 32) + 12345;
    {
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                                   std::fclose);
        ASSERT_TRUE(file);
        if (fseeko(file.get(), static_cast<off_t>(kMarkerAt), SEEK_SET) != 0 ||
            std::fwrite("MARK", 1, 4, file.get()) != 4) {
            GTEST_SKIP() << "this file system takes no sparse file of 4 GiB";
        }
    }
    audiodec::ErrorCode error = audiodec::ERR_SUCCESS;
    const std::unique_ptr<audiodec::ByteSource> source =
        audiodec::OpenFileSource(path.c_str(), &error);
    ASSERT_TRUE(source);
    audiodec::OggInput input(*source, nullptr);
    const ov_callbacks callbacks = input.Callbacks(true);
    ASSERT_NE(callbacks.seek_func, nullptr);
    ASSERT_NE(callbacks.tell_func, nullptr);
    EXPECT_EQ(callbacks.close_func, nullptr) << "the engine owns the source";
    void* stream = &input;
    EXPECT_EQ(callbacks.seek_func(stream, 0, SEEK_END), 0);
    EXPECT_EQ(callbacks.tell_func(stream), kMarkerAt + 4);
    ASSERT_EQ(callbacks.seek_func(stream, kMarkerAt, SEEK_SET), 0);
    EXPECT_EQ(callbacks.tell_func(stream), kMarkerAt);
    char marker[4] = {};
    EXPECT_EQ(callbacks.read_func(marker, 1, 4, stream), 4u);
    EXPECT_EQ(std::memcmp(marker, "MARK", 4), 0);
    EXPECT_EQ(input.BytesRead(), 4);
    ASSERT_EQ(callbacks.seek_func(stream, -4 - kMarkerAt, SEEK_CUR), 0);
    EXPECT_EQ(callbacks.tell_func(stream), 0);
    // Input read front to back gets no seek and no tell, which libvorbisfile takes as a stream.
    const ov_callbacks front = input.Callbacks(false);
    EXPECT_EQ(front.seek_func, nullptr);
    EXPECT_EQ(front.tell_func, nullptr);
}

}  // namespace
