#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ErrorCode.h"
#include "io/CWinFileIO.h"
#include "support/TempDir.h"

namespace {

using namespace audiodec;
using audiodec::test::ReadFileBytes;
using audiodec::test::TempDir;
using audiodec::test::ToU16;
using audiodec::test::WriteFileBytes;

std::vector<uint8_t> Ramp(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    return v;
}

std::u16string NameOf(CWinFileIO& io) {
    char16_t buffer[260];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(io.GetName(buffer), 0);
    return std::u16string(buffer);
}

class CWinFileIOTest : public testing::Test {
  protected:
    TempDir dir;
};

TEST_F(CWinFileIOTest, FreshObjectIsClosedAndNameless) {
    CWinFileIO io;
    EXPECT_EQ(NameOf(io), u"");
    uint32_t got = 99;
    uint8_t byte = 0;
    EXPECT_EQ(io.Read(&byte, 1, &got), ERR_READ_FAILED);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(io.Write(&byte, 1, &got), ERR_WRITE_FAILED);
    EXPECT_EQ(io.Seek(0, SEEK_FROM_START), 0);
    EXPECT_EQ(io.GetPosition(), -1);
    EXPECT_EQ(io.GetSize(), -1);
    EXPECT_EQ(io.Truncate(), -1);
    EXPECT_EQ(io.Delete(), -1);
    EXPECT_EQ(io.Close(), 0);
}

TEST_F(CWinFileIOTest, ReadsSeeksAndReportsShortReads) {
    const auto bytes = Ramp(1000);
    WriteFileBytes(dir.File("a.bin"), bytes);
    CWinFileIO io;
    ASSERT_EQ(io.Open(ToU16(dir.File("a.bin")).c_str()), 0);
    EXPECT_EQ(io.GetSize(), 1000);
    EXPECT_EQ(NameOf(io), ToU16(dir.File("a.bin")));

    std::vector<uint8_t> buffer(2000, 0xEE);
    uint32_t got = 77;
    EXPECT_EQ(io.Read(buffer.data(), 0, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(io.GetPosition(), 0);

    ASSERT_EQ(io.Read(buffer.data(), 10, &got), 0);
    EXPECT_EQ(got, 10u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 10, buffer.begin()));
    EXPECT_EQ(io.GetPosition(), 10);

    // Origin 2 with -128: 128 bytes before the end.
    io.Seek(-128, SEEK_FROM_END);
    EXPECT_EQ(io.GetPosition(), 872);
    io.Seek(-2, SEEK_FROM_CURRENT);
    EXPECT_EQ(io.GetPosition(), 870);
    // Reaching the end part-way is a success with the bytes that were there.
    ASSERT_EQ(io.Read(buffer.data(), 500, &got), 0);
    EXPECT_EQ(got, 130u);
    EXPECT_TRUE(std::equal(bytes.begin() + 870, bytes.end(), buffer.begin()));
    EXPECT_EQ(buffer[130], 0xEE);
    // At the end: nothing, still a success.
    ASSERT_EQ(io.Read(buffer.data(), 5, &got), 0);
    EXPECT_EQ(got, 0u);

    // A seek before the start, or one that would overflow, is refused and leaves the position
    // alone; positions past 2 GiB are plain 64-bit positions.
    io.Seek(5, SEEK_FROM_START);
    io.Seek(-6, SEEK_FROM_CURRENT);
    EXPECT_EQ(io.GetPosition(), 5);
    io.Seek(INT64_MAX, SEEK_FROM_END);
    EXPECT_EQ(io.GetPosition(), 5);
    io.Seek(INT64_MIN, SEEK_FROM_CURRENT);
    EXPECT_EQ(io.GetPosition(), 5);
    io.Seek(int64_t{5} << 32, SEEK_FROM_START);
    EXPECT_EQ(io.GetPosition(), int64_t{5} << 32);
    io.Seek(5, SEEK_FROM_START);
    io.Seek(0, 7);  // an unknown origin does nothing
    EXPECT_EQ(io.GetPosition(), 5);
    // Null out-pointers and a null buffer are survived.
    EXPECT_EQ(io.Read(buffer.data(), 1, nullptr), 0);
    EXPECT_EQ(io.Read(nullptr, 4, &got), ERR_READ_FAILED);
    EXPECT_EQ(got, 0u);
}

TEST_F(CWinFileIOTest, WriteTruncateCreateAndDelete) {
    const std::string path = dir.File("w.bin");
    WriteFileBytes(path, Ramp(100));
    CWinFileIO io;
    ASSERT_EQ(io.Open(ToU16(path).c_str()), 0);
    io.Seek(90, SEEK_FROM_START);
    const uint8_t tail[20] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                              11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    uint32_t put = 0;
    ASSERT_EQ(io.Write(tail, 20, &put), 0);
    EXPECT_EQ(put, 20u);
    EXPECT_EQ(io.GetSize(), 110);
    io.Seek(40, SEEK_FROM_START);
    ASSERT_EQ(io.Truncate(), 0);
    EXPECT_EQ(io.GetSize(), 40);
    EXPECT_EQ(io.GetPosition(), 40);
    io.Close();
    auto now = ReadFileBytes(path);
    auto ramp = Ramp(40);
    EXPECT_EQ(now, ramp);

    // Create replaces the file with an empty one.
    ASSERT_EQ(io.Create(ToU16(path).c_str()), 0);
    EXPECT_EQ(io.GetSize(), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    // Delete closes first, then removes the file of the last Open or Create.
    const std::string other = dir.File("other.bin");
    ASSERT_EQ(io.Create(ToU16(other).c_str()), 0);
    EXPECT_EQ(NameOf(io), ToU16(other));
    EXPECT_EQ(io.Delete(), 0);
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(io.GetSize(), -1);
    EXPECT_EQ(io.Delete(), -1);  // already gone
}

TEST_F(CWinFileIOTest, OpenReplacesTheOpenFileAndFailureLeavesItClosed) {
    WriteFileBytes(dir.File("one"), {1, 1, 1});
    WriteFileBytes(dir.File("two"), {2, 2});
    CWinFileIO io;
    ASSERT_EQ(io.Open(ToU16(dir.File("one")).c_str()), 0);
    ASSERT_EQ(io.Open(ToU16(dir.File("two")).c_str()), 0);
    EXPECT_EQ(io.GetSize(), 2);

    EXPECT_EQ(io.Open(ToU16(dir.File("missing")).c_str()), -1);
    EXPECT_EQ(io.GetSize(), -1);                        // closed
    EXPECT_EQ(NameOf(io), ToU16(dir.File("two")));      // previous name kept
    EXPECT_EQ(io.Open(ToU16(dir.Path()).c_str()), -1);  // a folder is not a file
    EXPECT_EQ(io.Open(nullptr), -1);
    EXPECT_EQ(io.Open(u""), -1);
    EXPECT_EQ(io.Create(ToU16(dir.File("no/such/folder")).c_str()), -1);
}

TEST_F(CWinFileIOTest, NamesAreConvertedWithSurrogatePairsJoined) {
    // U+1F600 as a pair, and U+00E9: the file system must see their real UTF-8 forms.
    std::u16string name = ToU16(dir.Path() + "/");
    name += std::u16string{0xD83D, 0xDE00, 0x00E9};
    CWinFileIO io;
    ASSERT_EQ(io.Create(name.c_str()), 0);
    io.Close();
    EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/\xF0\x9F\x98\x80\xC3\xA9"));

    for (const std::u16string& bad : {std::u16string{u'x', 0xD83D}, std::u16string{0xDE00, u'x'},
                                      std::u16string{0xD83D, u'x', 0xDE00}}) {
        const std::u16string full = ToU16(dir.Path() + "/") + bad;
        EXPECT_EQ(io.Create(full.c_str()), -1);
        EXPECT_EQ(io.Open(full.c_str()), -1);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(CWinFileIOTest, LongNamesWorkAndGetNameStopsAt259Units) {
    // A path of more than 260 units through nested folders (each part below the 255-byte limit).
    std::string path = dir.Path();
    for (int i = 0; i < 3; ++i) {
        path += "/" + std::string(100, static_cast<char>('a' + i));
        std::filesystem::create_directory(path);
    }
    path += "/file.bin";
    ASSERT_GT(path.size(), 300u);
    WriteFileBytes(path, {9, 8, 7});
    CWinFileIO io;
    ASSERT_EQ(io.Open(ToU16(path).c_str()), 0);
    EXPECT_EQ(io.GetSize(), 3);
    char16_t buffer[261];
    buffer[259] = u'#';
    buffer[260] = u'#';
    io.GetName(buffer);
    EXPECT_EQ(std::u16string(buffer), ToU16(path).substr(0, 259));
    EXPECT_EQ(buffer[260], u'#');
    EXPECT_EQ(io.Delete(), 0);  // deletion uses the full name
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Opens the file, reads one byte and tries a write and a truncation; the exit status carries the
// results as bits so that a forked child can report them.
int ProbeReadOnly(const std::string& path) {
    CWinFileIO io;
    if (io.Open(ToU16(path).c_str()) != 0) {
        return 1;
    }
    int status = 0;
    uint8_t byte = 0;
    uint32_t n = 0;
    if (io.Read(&byte, 1, &n) != 0 || n != 1 || byte != 0x5A) {
        status |= 2;
    }
    if (io.Write(&byte, 1, &n) != ERR_WRITE_FAILED) {
        status |= 4;
    }
    io.Seek(0, SEEK_FROM_START);
    if (io.Truncate() != -1) {
        status |= 8;
    }
    return status;
}

TEST_F(CWinFileIOTest, FileThatCannotBeWrittenOpensReadOnly) {
    const std::string path = dir.File("ro.bin");
    WriteFileBytes(path, {0x5A, 0x5B, 0x5C});
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    int status;
    if (geteuid() != 0) {
        status = ProbeReadOnly(path);
    } else {
        // Root ignores file modes: a child gives up root before it opens the file.
        ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(64);
            }
            _exit(ProbeReadOnly(path));
        }
        int wstatus = 0;
        ASSERT_EQ(waitpid(child, &wstatus, 0), child);
        ASSERT_TRUE(WIFEXITED(wstatus));
        status = WEXITSTATUS(wstatus);
    }
    EXPECT_EQ(status, 0) << "1 open failed, 2 read, 4 write accepted, 8 truncate accepted, "
                            "64 could not drop privileges";
    EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{0x5A, 0x5B, 0x5C}));
}

}  // namespace
