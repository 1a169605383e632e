// The tool's outputs under failure: every write, sync, rename and creating open failed in turn
// (through the fault shim), every allocation failed in turn, and a full file system. Whatever
// fails, the old output stays byte for byte, nothing is left beside it, and the one error line
// names the cause.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/TempDir.h"
#include "support/fault/FaultInjection.h"

namespace {

using audiodec::test::Bytes;
using audiodec::test::FaultPlan;
using audiodec::test::FolderEntries;
using audiodec::test::kShimSeesAllocations;
using audiodec::test::Outcome;
using audiodec::test::ReadFaultReport;
using audiodec::test::ReadFileBytes;
using audiodec::test::WriteFileBytes;

int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// One command writing one output, and the bytes a run without faults gives.
struct Job {
    std::string name;
    std::vector<std::string> args;  // the output is the last one
    Bytes result;
};

class CliFaultTest : public audiodec::test::CliFixture {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(disk_.c_str(), 0755), 0);
        ape_ = Ape("song.ape");
        wav_ = dir_.File("song.ape.wav");
    }

    // The command writing to out in the watched folder; its fault-free result is made beside.
    Job MakeJob(const std::string& name, std::vector<std::string> args, const std::string& out) {
        const std::string reference = dir_.File(name + ".reference");
        args.push_back(reference);
        const Outcome run = Audiodec(args);
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        args.back() = out;
        return {name, args, ReadFileBytes(reference)};
    }

    Outcome Run(const Job& job, const FaultPlan& plan) { return Audiodec(job.args, plan.Prefix()); }
    void Sweep(Job job, bool existing, bool named);

    std::string disk_ = dir_.File("disk");
    std::string report_ = dir_.File("report");
    std::string ape_;
    std::string wav_;
};

std::vector<std::string> OnlyOutput(const std::string& out) {
    return {out.substr(out.rfind('/') + 1)};
}

struct Fault {
    const char* kind;
    const char* error;
    const char* reason;
};
const Fault kFaults[] = {
    {"write", "ENOSPC", "no space left on device"}, {"write", "EIO", "input/output error"},
    {"fsync", "EIO", "input/output error"},         {"rename", "EDQUOT", "disk quota exceeded"},
    {"open", "EACCES", "permission denied"},
};

// Each fault of kFaults on each call of its kind that a run without faults makes, and each
// write shortened, which must not matter at all. named: O_TMPFILE refused (EOPNOTSUPP), as on
// a file system without it, so that the named temporary file is used.
void CliFaultTest::Sweep(Job job, bool existing, bool named) {
    const std::string out = disk_ + "/out";
    const Bytes old(7000, 'o');
    if (existing) {
        job.args.insert(job.args.begin() + 1, "--force");
    }
    const auto reset = [&] {
        std::remove(out.c_str());
        if (existing) {
            WriteFileBytes(out, old);
        }
    };
    reset();
    const std::string refused = named ? "open:1:" + std::to_string(EOPNOTSUPP) : "";
    FaultPlan plan;
    plan.folder = disk_;
    plan.report = report_;
    plan.rules = refused;
    Outcome run = Run(job, plan);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::map<std::string, unsigned long> counts = ReadFaultReport(report_);
    ASSERT_FALSE(counts.empty()) << "the shim wrote no report";
    // One temporary file (after the refused O_TMPFILE), synced, renamed, its folder synced.
    EXPECT_EQ(counts.at("open"), named ? 2u : 1u);
    EXPECT_EQ(counts.at("fsync"), 2u);
    EXPECT_EQ(counts.at("rename"), 1u);
    EXPECT_GE(counts.at("write"), 1u);

    for (const Fault& fault : kFaults) {
        const bool open = std::string(fault.kind) == "open";
        for (unsigned long n = named && open ? 2 : 1; n <= counts.at(fault.kind); ++n) {
            const std::string rule =
                std::string(fault.kind) + ":" + std::to_string(n) + ":" + fault.error;
            SCOPED_TRACE(rule);
            reset();
            plan.rules = named ? refused + "," + rule : rule;
            run = Run(job, plan);
            EXPECT_EQ(run.status, 5) << run.err;
            EXPECT_EQ(ReadFaultReport(report_)["injected"], named ? 2u : 1u);
            EXPECT_EQ(Lines(run.err), 1) << run.err;
            EXPECT_EQ(run.err.rfind("audiodec: " + out + ": ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(fault.reason), std::string::npos) << run.err;
            // Only a failing sync of the folder comes after the rename: the new file is then
            // in place (and said to be), the old one gone.
            const bool afterRename = std::string(fault.kind) == "fsync" && n == 2;
            if (afterRename) {
                EXPECT_NE(run.err.find("in place, but its folder cannot be synced"),
                          std::string::npos)
                    << run.err;
                EXPECT_TRUE(ReadFileBytes(out) == job.result);
            } else if (existing) {
                EXPECT_TRUE(ReadFileBytes(out) == old) << "the old output changed";
            }
            EXPECT_EQ(FolderEntries(disk_),
                      existing || afterRename ? OnlyOutput(out) : std::vector<std::string>{});
        }
    }
    for (unsigned long n = 1; n <= counts.at("write"); ++n) {
        SCOPED_TRACE("short write " + std::to_string(n));
        reset();
        plan.rules =
            (named ? refused + "," : std::string()) + "write:" + std::to_string(n) + ":short";
        run = Run(job, plan);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ReadFileBytes(out) == job.result);
        EXPECT_EQ(FolderEntries(disk_), OnlyOutput(out));
    }
}

// Each write, sync, rename and creating open of the output failed in turn, for an existing
// output replaced with --force and for a new one, with the temporary file unnamed and named.
TEST_F(CliFaultTest, EveryFailingCallKeepsTheOldOutputAndNamesItsCause) {
    const std::string out = disk_ + "/out";
    const std::string mp3 = std::string(AUDIODEC_SAMPLES_DIR) + "/chord.mp3";
    const std::vector<Job> jobs = {
        MakeJob("decode APE", {"decode", "-q", ape_}, out),
        // A canonical header, rewritten once the data size is known.
        MakeJob("decode MP3", {"decode", "-q", mp3}, out),
        MakeJob("encode", {"encode", wav_}, out),
        // STREAMINFO rewritten at the end; and the threaded decode's in-order writer.
        MakeJob("convert", {"convert", "-q", ape_}, out),
        MakeJob("decode on threads", {"decode", "-q", "--threads", "3", ape_}, out),
    };
    for (const bool named : {false, true}) {
        for (const bool existing : {true, false}) {
            for (const Job& job : jobs) {
                SCOPED_TRACE(job.name +
                             (existing ? " over an existing output" : " to a new output") +
                             (named ? ", named" : ", unnamed"));
                Sweep(job, existing, named);
            }
        }
    }
}

// Each operator new of a run failed in turn: wherever it lands (the library, which refuses the
// file, or the tool, whose top catches it), the run ends with its own status and a message,
// never an abort, and the old output is untouched.
TEST_F(CliFaultTest, EveryFailingAllocationEndsInAnErrorNotAnAbort) {
    if (!kShimSeesAllocations) {
        GTEST_SKIP() << "the sanitizer runtime linked into the tool keeps allocations from the "
                        "shim";
    }
    const std::string out = disk_ + "/out";
    const Bytes old(7000, 'o');
    const std::vector<Job> jobs = {
        MakeJob("decode", {"decode", "-q", "-f", ape_}, out),
        MakeJob("encode", {"encode", "-f", wav_}, out),
        MakeJob("convert", {"convert", "-q", "-f", ape_}, out),
        MakeJob("decode on threads", {"decode", "-q", "-f", "--threads", "3", ape_}, out),
    };
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.name);
        WriteFileBytes(out, old);
        FaultPlan plan;
        plan.report = report_;
        ASSERT_EQ(Run(job, plan).status, 0);
        const unsigned long total = ReadFaultReport(report_)["new"];
        ASSERT_GT(total, 5u);
        int outOfMemory = 0;
        for (unsigned long n = 1; n <= total; ++n) {
            SCOPED_TRACE("new:" + std::to_string(n));
            WriteFileBytes(out, old);
            plan.rules = "new:" + std::to_string(n);
            const Outcome run = Run(job, plan);
            ASSERT_EQ(run.signal, 0) << run.err;
            ASSERT_GE(run.status, 0) << run.err;
            if (run.status == 0) {
                EXPECT_EQ(run.err, "");
                EXPECT_TRUE(ReadFileBytes(out) == job.result);
            } else {
                EXPECT_TRUE(run.status == 5 || run.status == 6 || run.status == 8) << run.err;
                EXPECT_EQ(Lines(run.err), 1) << run.err;
                EXPECT_TRUE(ReadFileBytes(out) == old) << "the old output changed";
            }
            if (run.status == 8) {
                ++outOfMemory;
                EXPECT_EQ(run.err.substr(run.err.size() - 14), "out of memory\n") << run.err;
            }
            EXPECT_EQ(FolderEntries(disk_), OnlyOutput(out));
        }
        EXPECT_GT(outOfMemory, 0) << "no failing allocation reached the tool's own code";
    }
}

// An allocation larger than memory allows: the tool's own status and "out of memory", from
// whichever layer noticed. The encoder holds one frame at a time, so it is a frame (of the
// usual size, or a chosen large one) that does not fit, whatever the input's length.
TEST_F(CliFaultTest, AnAllocationBeyondTheLimitIsOutOfMemory) {
    if (!kShimSeesAllocations) {
        GTEST_SKIP() << "the sanitizer runtime linked into the tool keeps allocations from the "
                        "shim";
    }
    const std::string big = Wav("big.wav", 44100, 2, 1000000);  // 4 MB of PCM
    struct Case {
        uint64_t limit;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {uint64_t{1} << 20, {}},                                 // a frame is 1.2 MB
        {uint64_t{6} << 20, {"--blocks-per-frame", "4194304"}},  // 16 MB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        FaultPlan plan;
        plan.allocOver = c.limit;
        const std::string out = disk_ + "/big.ape";
        std::vector<std::string> args = {"encode", big, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome run = Audiodec(args, plan.Prefix());
        EXPECT_EQ(run.status, 8) << run.err;
        EXPECT_EQ(Lines(run.err), 1) << run.err;
        EXPECT_NE(run.err.find("out of memory"), std::string::npos) << run.err;
        EXPECT_EQ(FolderEntries(disk_), std::vector<std::string>{});
    }
}

// A small tmpfs of our own, mounted in a mount namespace of this test process only, filled by
// encoding and decoding onto it: every complete output stays complete, a failed one leaves
// nothing, a replacement under --force keeps the old file, and the error says why.
TEST_F(CliFaultTest, AFullDiskLosesNothing) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
        GTEST_SKIP() << "no mount namespace of our own here";
    }
    if (mount("audiodec-test", disk_.c_str(), "tmpfs", 0, "size=400k,mode=0755") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk_};
    const Bytes apeBytes = ReadFileBytes(ape_);  // about 80 KB
    const Bytes wavBytes = ReadFileBytes(wav_);  // 120 KB

    // An old file for decode to replace: one of a kind it reads never is an output.
    const Bytes notesBytes(3000, 'x');
    WriteFileBytes(disk_ + "/notes", notesBytes);
    std::vector<std::string> made{"notes"};
    std::string message;
    // APE files, then WAV files into what is left: each must fail in the end.
    for (const bool decode : {false, true}) {
        SCOPED_TRACE(decode ? "decoding" : "encoding");
        int status = 0;
        for (int i = 0; i < 20 && status == 0; ++i) {
            const std::string name = (decode ? "wav" : "ape") + std::to_string(i);
            const std::string out = disk_ + "/" + name;
            const Outcome run =
                decode ? Audiodec({"decode", "-q", ape_, out}) : Audiodec({"encode", wav_, out});
            status = run.status;
            if (status == 0) {
                made.push_back(name);
            } else {
                EXPECT_EQ(run.status, 5) << run.err;
                EXPECT_EQ(run.err, "audiodec: " + out +
                                       ": cannot write the file: no space left on device\n");
            }
            std::sort(made.begin(), made.end());
            EXPECT_EQ(FolderEntries(disk_), made) << "a failed output left something behind";
        }
        EXPECT_EQ(status, 5) << "the disk never filled";
    }
    ASSERT_FALSE(made.empty());
    // Replacing needs room for the new file beside the old one: there is none.
    const std::string first = disk_ + "/" + made.front();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"encode", "-f", wav_, first},
          {"decode", "-q", "-f", ape_, disk_ + "/notes"}}) {
        SCOPED_TRACE(args[0]);
        const Outcome run = Audiodec(args);
        EXPECT_EQ(run.status, 5) << run.err;
        EXPECT_NE(run.err.find("no space left on device"), std::string::npos) << run.err;
        EXPECT_EQ(FolderEntries(disk_), made);
    }
    for (const std::string& name : made) {
        EXPECT_TRUE(ReadFileBytes(disk_ + "/" + name) == (name[0] == 'a'   ? apeBytes
                                                          : name[0] == 'w' ? wavBytes
                                                                           : notesBytes))
            << name << " is not whole";
    }
}

}  // namespace
