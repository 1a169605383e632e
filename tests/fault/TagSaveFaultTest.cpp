// Saves under faults: each system call of a save failing or falling short at each point, each
// allocation failing, and a full disk. After every fault the file holds its old tag or the new
// one, the audio as it was, nothing beside it; and the failure says which and why.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "ape/info/CAPEInfo.h"
#include "ape/tag/CAPETagStore.h"
#include "audiodec.h"
#include "fault/FailingAllocator.h"
#include "fault/TagFaultFixture.h"
#include "support/ApeTagFixture.h"
#include "support/TempDir.h"
#include "unit/FaultyFileSystem.h"

namespace {

using audiodec::CAPEInfo;
using audiodec::TagFileState;
using namespace audiodec::test;

// One save of c.newFields over a file holding c.oldFields, through the library's own opening.
struct SaveRun {
    int result = 0;
    int error = 0;
    int state = 0;
    bool fieldsKept = false;  // the store still holds what was set, after a failure
    long allocations = 0;     // made by the save
};

SaveRun Save(const std::string& path, const SaveCase& c, const audiodec::TagFileSystem* system,
             void (*arm)() = nullptr) {
    SaveRun run;
    int error = -1;
    const std::u16string name = ToU16(path);
    CAPEInfo info(&error, name.c_str());
    EXPECT_EQ(error, 0);
    CAPETagStore* store = info.Tag();
    if (store == nullptr) {
        ADD_FAILURE() << "no tag store";
        return run;
    }
    SetFields(*store, c.newFields);
    store->SetFileSystemForTesting(system);
    const long before = AllocationCount();
    if (arm != nullptr) {
        arm();
    }
    run.result = ApeDecoderTagSave(store);
    run.allocations = AllocationCount() - before;
    DisarmAllocationFailures();
    run.error = ApeDecoderTagGetError(store);
    run.state = ApeDecoderTagGetFileState(store);
    run.fieldsKept = ImageOf(*store) == ImageOf(c.newFields);
    return run;
}

// What the failure report must say, against what the file holds once the library reopens it.
void ExpectReportMatchesFile(const SaveRun& run, const std::string& found) {
    if (run.result == 0) {
        EXPECT_EQ(found, "new");
        EXPECT_EQ(run.state, AUDIODEC_TAG_FILE_NEW);
        return;
    }
    EXPECT_NE(run.error, AUDIODEC_OK);
    // A failed save leaves the fields for a retry.
    EXPECT_TRUE(run.fieldsKept);
    switch (run.state) {
        case AUDIODEC_TAG_FILE_OLD:
        case AUDIODEC_TAG_FILE_PENDING:  // put back when the library opened it again
            EXPECT_EQ(found, "old");
            break;
        case AUDIODEC_TAG_FILE_NEW:
            EXPECT_EQ(found, "new");
            break;
        default:
            ADD_FAILURE() << "state " << run.state;
    }
}

class TagSaveFaults : public testing::Test {
  protected:
    void SetUp() override {
        audio_ = UntaggedApe();
        case_ = LargeTags(256 << 10);
    }
    std::string Fresh(TempDir& dir) const {
        const std::string path = dir.File("song.ape");
        WriteFileBytes(path, Concat({audio_, ApeTag(case_.oldFields)}));
        return path;
    }

    std::vector<uint8_t> audio_;
    SaveCase case_;
};

// Every call of every kind a save makes, failing once or for good (a disk that stays full), with
// the causes a disk gives; and every write falling short. Saves that grow the file and saves
// that shrink it (which cut it).
TEST_F(TagSaveFaults, EverySystemCallFailingAtEveryPoint) {
    struct Kind {
        Call call;
        int error;
        int publicError;
    };
    const Kind kinds[] = {
        {Call::PWrite, ENOSPC, AUDIODEC_E_NO_SPACE}, {Call::PWrite, EIO, AUDIODEC_E_IO},
        {Call::FTruncate, EIO, AUDIODEC_E_IO},       {Call::FSync, EIO, AUDIODEC_E_IO},
        {Call::FSync, ENOSPC, AUDIODEC_E_NO_SPACE},  {Call::Open, EACCES, AUDIODEC_E_ACCESS},
        {Call::Close, EIO, AUDIODEC_E_IO},           {Call::Unlink, EIO, AUDIODEC_E_IO},
    };
    std::map<std::string, int> outcomes;
    for (const bool shrinking : {false, true}) {
        case_ = LargeTags(256 << 10, shrinking);
        FaultyFileSystem counting;
        {
            TempDir dir;
            ASSERT_EQ(Save(Fresh(dir), case_, &counting).result, 0);
        }
        for (const Kind& kind : kinds) {
            // One more than a save makes of them (a failing rollback call, or none): each point.
            const int calls = counting.Count(kind.call) + 1;
            for (int nth = 1; nth <= calls; ++nth) {
                for (bool always : {false, true}) {
                    SCOPED_TRACE(std::string(shrinking ? "shrinking, " : "growing, ") +
                                 CallName(kind.call) + " #" + std::to_string(nth) +
                                 (always ? " and on" : " once") + ", errno " +
                                 std::to_string(kind.error));
                    TempDir dir;
                    const std::string path = Fresh(dir);
                    FaultyFileSystem system;
                    system.FailAt(kind.call, nth, kind.error, always);
                    const SaveRun run = Save(path, case_, &system);
                    const std::string found = CheckOldOrNew(path, audio_, case_);
                    ExpectReportMatchesFile(run, found);
                    if (run.result != 0 && kind.call != Call::Close && kind.call != Call::Unlink) {
                        EXPECT_EQ(run.error, kind.publicError);
                    }
                    ++outcomes[std::string(CallName(kind.call)) +
                               (run.result == 0 ? " ok, " : " failed, ") + found];
                }
            }
        }
        for (int nth = 1; nth <= counting.Count(Call::PWrite); ++nth) {
            TempDir dir;
            const std::string path = Fresh(dir);
            FaultyFileSystem system;
            system.ShortenAt(nth);
            EXPECT_EQ(Save(path, case_, &system).result, 0) << "short write #" << nth;
            EXPECT_EQ(CheckOldOrNew(path, audio_, case_), "new");
        }
    }
    for (const auto& [what, count] : outcomes) {
        std::printf("  %-28s %d\n", what.c_str(), count);
    }
}

// Every allocation a save makes failing, one by one (and every one after it).
long failingAllocation = 0;

TEST_F(TagSaveFaults, EveryAllocationFailing) {
    FaultyFileSystem system;
    long allocations = 0;
    {
        TempDir dir;
        const SaveRun run = Save(Fresh(dir), case_, &system);
        ASSERT_EQ(run.result, 0);
        allocations = run.allocations;
    }
    ASSERT_GT(allocations, 0);
    int failed = 0;
    for (failingAllocation = 1; failingAllocation <= allocations; ++failingAllocation) {
        SCOPED_TRACE("allocation " + std::to_string(failingAllocation));
        TempDir dir;
        const std::string path = Fresh(dir);
        const SaveRun run =
            Save(path, case_, &system, [] { FailAllocationsFrom(failingAllocation); });
        const std::string found = CheckOldOrNew(path, audio_, case_);
        ExpectReportMatchesFile(run, found);
        if (run.result != 0) {
            ++failed;
            EXPECT_EQ(run.error, AUDIODEC_E_NO_MEMORY);
            // Nothing is allocated once the file is touched, so nothing was changed.
            EXPECT_EQ(run.state, AUDIODEC_TAG_FILE_OLD);
            EXPECT_EQ(found, "old");
        }
    }
    EXPECT_EQ(failed, allocations);  // every allocation is needed, and its failure handled
    std::printf("  %ld allocations in a save, each one failing checked\n", allocations);
}

// A small file system of its own, really full. Needs root (mount); skipped otherwise.
class FullDisk : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root to mount a small tmpfs";
        }
        mount_ = dir_.File("small");
        std::filesystem::create_directory(mount_);
        if (mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=8m") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) {
            umount2(mount_.c_str(), MNT_DETACH);
        }
    }
    // Fills the file system up to `free` bytes left, in a file of its own.
    void LeaveFree(int64_t free) {
        const std::string filler = mount_ + "/filler";
        std::filesystem::remove(filler);
        const auto space = std::filesystem::space(mount_);
        const int64_t fill = static_cast<int64_t>(space.available) - free;
        ASSERT_GE(fill, 0);
        WriteFileBytes(filler, std::vector<uint8_t>(static_cast<size_t>(fill), 0x5A));
    }

    TempDir dir_;
    std::string mount_;
    bool mounted_ = false;
};

TEST_F(FullDisk, SavesFailWithTheOldTagKept) {
    const auto audio = UntaggedApe();
    const SaveCase c = LargeTags(1 << 20);  // the new tag is 7 KB larger
    struct Case {
        const char* what;
        int64_t free;
        int result;
    };
    const Case cases[] = {
        {"no room for the journal", 64 << 10, -1},
        {"room for the journal, not for the larger tag", (1 << 20) + (8 << 10), -1},
        {"room for both", 3 << 20, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string path = mount_ + "/song.ape";
        std::filesystem::remove(path);
        std::filesystem::remove(mount_ + "/filler");
        WriteFileBytes(path, Concat({audio, ApeTag(c.oldFields)}));
        LeaveFree(k.free);
        const SaveRun run = Save(path, c, &audiodec::SystemTagFileSystem());
        EXPECT_EQ(run.result, k.result);
        if (k.result != 0) {
            EXPECT_EQ(run.error, AUDIODEC_E_NO_SPACE);
            EXPECT_EQ(run.state, AUDIODEC_TAG_FILE_OLD);
        }
        std::filesystem::remove(mount_ + "/filler");
        const Reopened r = ReopenWithTheLibrary(path);
        EXPECT_EQ(r.tag, ImageOf(k.result == 0 ? c.newFields : c.oldFields));
        EXPECT_EQ(r.bytes, Concat({audio, ApeTag(k.result == 0 ? c.newFields : c.oldFields)}));
        EXPECT_TRUE(r.beside.empty());
    }
}

// A failed allocation while a Setup reads the tag fails the Setup (AUDIODEC_E_NO_MEMORY): no
// handle ever comes up with its tag missing or cut short, which a copy or a save would carry on.
TEST(TagReadFaults, EveryFailingAllocationFailsTheSetupOrReadsTheWholeTag) {
    TempDir dir;
    const std::string path = dir.File("song.ape");
    const SaveCase c = LargeTags(4096);
    WriteFileBytes(path, Concat({UntaggedApe(), ApeTag(c.oldFields)}));
    const std::u16string wide = ToU16(path);
    for (const bool utf16 : {true, false}) {
        SCOPED_TRACE(utf16 ? "ApeDecoderSetup" : "ApeDecoderSetupUtf8");
        auto setUp = [&](ApeDecoder* decoder) {
            return utf16 ? ApeDecoderSetup(decoder, wide.c_str())
                         : ApeDecoderSetupUtf8(decoder, path.c_str());
        };
        long allocations = 0;
        {
            ApeDecoder* decoder = ApeDecoderNew();
            const long before = AllocationCount();
            ASSERT_TRUE(setUp(decoder));
            allocations = AllocationCount() - before;
            ApeDecoderDelete(decoder);
        }
        ASSERT_GT(allocations, 3);
        int failed = 0;
        for (long n = 1; n <= allocations; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            ApeDecoder* decoder = ApeDecoderNew();
            ASSERT_NE(decoder, nullptr);
            FailAllocationOnly(n);
            const bool ready = setUp(decoder);
            DisarmAllocationFailures();
            if (ready) {
                CAPETagStore* tag = ApeDecoderGetTag(decoder);
                ASSERT_NE(tag, nullptr);
                EXPECT_EQ(ImageOf(*tag), ImageOf(c.oldFields));
            } else {
                EXPECT_EQ(ApeDecoderGetError(decoder), AUDIODEC_E_NO_MEMORY);
                ++failed;
            }
            ApeDecoderDelete(decoder);
        }
        EXPECT_GT(failed, 0);
    }
}

}  // namespace
