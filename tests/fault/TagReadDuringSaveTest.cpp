// Readers opening a file while another process saves its tag over and over: each read finds the
// old tag or the new one whole, never none and never a mixture.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>

#include "ape/info/CAPEInfo.h"
#include "ape/tag/CAPETagStore.h"
#include "fault/TagFaultFixture.h"
#include "support/TempDir.h"

namespace {

using audiodec::CAPEInfo;
using namespace audiodec::test;

struct Shared {
    std::atomic<int> stop;
    std::atomic<int> saves;
};

// A disk whose syncs take their time (the test folder's may be free): a save spends most of its
// time between its writes, where the file holds neither end whole.
class SlowSyncFileSystem final : public audiodec::TagFileSystem {
  public:
    int FSync(int /*fd*/) const override {
        usleep(1500);
        return 0;
    }
};

// The writer: the file's tag saved as one tag, then the other, until told to stop; opened anew
// for every save, as a tagger run in a loop does.
[[noreturn]] void SaveInALoop(const std::string& path, const SaveCase& c, Shared* shared) {
    const SlowSyncFileSystem slow;
    const std::u16string name = ToU16(path);
    bool other = true;
    while (shared->stop.load() == 0) {
        int error = -1;
        CAPEInfo info(&error, name.c_str());
        CAPETagStore* store = info.Tag();
        if (error != 0 || store == nullptr) {
            _exit(2);
        }
        store->SetFileSystemForTesting(&slow);
        SetFields(*store, other ? c.newFields : c.oldFields);
        // Refused while readers kept the file: tried again.
        if (store->SaveToFile() == 0) {
            other = !other;
            ++shared->saves;
        }
        usleep(1000);  // less than a tagger started anew for each save leaves
    }
    _exit(0);
}

TEST(TagReadDuringSave, ReadersSeeTheOldTagOrTheNewOneNeverAMixture) {
    void* memory =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    Shared* shared = new (memory) Shared{};
    TempDir dir;
    const std::string path = dir.File("song.ape");
    const SaveCase c = LargeTags(256 << 10);
    WriteFileBytes(path, Concat({UntaggedApe(), ApeTag(c.oldFields)}));
    std::fflush(nullptr);
    const pid_t writer = fork();
    if (writer == 0) {
        SaveInALoop(path, c, shared);
    }
    ASSERT_GT(writer, 0);
    while (shared->saves.load() == 0) {
        usleep(100);
    }
    std::map<std::string, int> seen;
    const int savesBefore = shared->saves.load();
    constexpr int kReads = 400;
    for (int i = 0; i < kReads; ++i) {
        const Opener opener = i % 2 == 0 ? Opener::Utf8Setup : Opener::Utf16Setup;
        const std::string tag = TagSeenBy(opener, path);
        if (tag == TagShownBy(opener, c.oldFields)) {
            ++seen["old"];
        } else if (tag == TagShownBy(opener, c.newFields)) {
            ++seen["new"];
        } else {
            if (seen["neither"]++ == 0) {
                ADD_FAILURE() << OpenerName(opener) << " saw " << tag.substr(0, 300);
            }
        }
    }
    const int savesDuring = shared->saves.load() - savesBefore;
    shared->stop = 1;
    int status = 0;
    waitpid(writer, &status, 0);
    std::printf("  %d reads during %d saves: old %d, new %d, neither %d\n", kReads, savesDuring,
                seen["old"], seen["new"], seen["neither"]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(seen["neither"], 0);
    // The reads did overlap the saves: both tags were read.
    EXPECT_GT(seen["old"], 0);
    EXPECT_GT(seen["new"], 0);
    EXPECT_GT(savesDuring, 10);
    munmap(memory, sizeof(Shared));
}

}  // namespace
