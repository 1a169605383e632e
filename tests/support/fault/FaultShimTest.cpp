// The fault shim under its probe: each rule fails (or shortens) exactly the calls it names, the
// watched folder keeps other paths out of the counts, and the report gives the totals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/TempDir.h"
#include "support/fault/FaultInjection.h"

namespace {

using audiodec::test::FaultPlan;
using audiodec::test::kShimSeesAllocations;
using audiodec::test::ReadFaultReport;
using audiodec::test::ShellQuote;
using audiodec::test::TempDir;
using Lines = std::map<std::string, std::string>;
using Counts = std::map<std::string, unsigned long>;

struct ProbeRun {
    int status = -1;
    Lines steps;
    Counts counts;
};

ProbeRun RunProbe(const TempDir& dir, FaultPlan plan, bool watch) {
    const std::string watched = dir.File("watched");
    const std::string other = dir.File("other");
    mkdir(watched.c_str(), 0755);
    mkdir(other.c_str(), 0755);
    plan.report = dir.File("report");
    if (watch) {
        plan.folder = watched;
    }
    const std::string out = dir.File("probe.out");
    const std::string command = plan.Prefix() + ShellQuote(AUDIODEC_FAULT_PROBE) + " " +
                                ShellQuote(watched) + " " + ShellQuote(other) + " >" +
                                ShellQuote(out) + " 2>&1";
    ProbeRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        run.steps[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    run.counts = ReadFaultReport(plan.report);
    return run;
}

TEST(FaultShim, CountsTheCallsOfEachKindInTheWatchedFolder) {
    TempDir dir;
    const ProbeRun run = RunProbe(dir, {}, true);
    ASSERT_EQ(run.status, 0);
    for (const auto& [step, result] : run.steps) {
        EXPECT_EQ(result, "ok") << step;
    }
    EXPECT_EQ(run.steps.size(), 18u);
    // Two writes, a pwrite and a writev in the folder; the write outside it is not counted.
    const Counts expected{{"write", 4},  {"fsync", 2}, {"ftruncate", 1},
                          {"rename", 1}, {"open", 2},  {"injected", 0}};
    for (const auto& [kind, count] : expected) {
        EXPECT_EQ(run.counts.contains(kind) ? run.counts.at(kind) : 999, count) << kind;
    }
    // The probe's own three malloc-family calls and its three news, start-up ones not counted.
    EXPECT_GE(run.counts.at("malloc"), 3u);
    EXPECT_GE(run.counts.at("new"), 3u);
}

TEST(FaultShim, EachRuleFailsTheCallsItNames) {
    struct Case {
        std::string rules;
        bool watch;
        uint64_t allocOver;
        Lines expected;  // the steps whose result is not "ok"; "*": not checked
        unsigned long injected;
    } cases[] = {
        {"write:2:ENOSPC", true, 0, {{"write2", "ENOSPC"}}, 1},
        {"write:2+", true, 0, {{"write2", "EIO"}, {"pwrite", "EIO"}, {"writev", "EIO"}}, 3},
        {"write:1:short", true, 0, {{"write1", "short 50"}}, 1},
        {"write:4:short", true, 0, {{"writev", "short 20"}}, 1},
        // Without a watched folder the write outside counts too: it is the fifth.
        {"write:5:EIO", false, 0, {{"write-other", "EIO"}}, 1},
        {"fsync:2:EROFS", true, 0, {{"fdatasync", "EROFS"}}, 1},
        {"ftruncate:1", true, 0, {{"ftruncate", "EIO"}}, 1},
        {"rename:1:EXDEV", true, 0, {{"rename", "EXDEV"}}, 1},
        {"open:2:ENOSPC", true, 0, {{"fopen", "ENOSPC"}}, 1},
        {"fsync:1,rename:1:28", true, 0, {{"fsync", "EIO"}, {"rename", "ENOSPC"}}, 2},
        // fopen allocates its FILE; libstdc++'s operator new is built on malloc, the
        // sanitizer's is not.
        {"malloc:1+",
         true,
         0,
         {{"fopen", "*"},
          {"malloc", "ENOMEM"},
          {"realloc", "ENOMEM"},
          {"calloc", "ENOMEM"},
          {"new", "*"},
          {"new-nothrow", "*"},
          {"new-large", "*"}},
         0},
        {"new:1+",
         true,
         0,
         {{"new", "bad_alloc"}, {"new-nothrow", "ENOMEM"}, {"new-large", "bad_alloc"}},
         0},
        {"", true, 1 << 20, {{"new-large", "bad_alloc"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules + (c.allocOver != 0 ? " over " + std::to_string(c.allocOver) : ""));
        const bool allocation =
            c.allocOver != 0 || c.rules.find("malloc") == 0 || c.rules.find("new") == 0;
        if (allocation && !kShimSeesAllocations) {
            std::printf("skipped %s: the sanitizer runtime keeps allocations from the shim\n",
                        c.rules.c_str());
            continue;
        }
        TempDir dir;
        FaultPlan plan;
        plan.rules = c.rules;
        plan.allocOver = c.allocOver;
        const ProbeRun run = RunProbe(dir, plan, c.watch);
        ASSERT_EQ(run.status, 0) << "the probe died";
        ASSERT_EQ(run.steps.size(), 18u);
        for (const auto& [step, result] : run.steps) {
            const auto wanted = c.expected.find(step);
            if (wanted != c.expected.end() && wanted->second == "*") {
                continue;
            }
            EXPECT_EQ(result, wanted != c.expected.end() ? wanted->second : "ok") << step;
        }
        if (c.injected != 0) {  // allocation sweeps also hit the C library's own allocations
            EXPECT_EQ(run.counts.at("injected"), c.injected);
        } else {
            EXPECT_GE(run.counts.at("injected"), 3u);
        }
    }
}

TEST(FaultShim, AnUnknownRuleIsIgnoredWithAComplaint) {
    TempDir dir;
    // A rule naming an unknown kind is reported on standard error and ignored.
    const ProbeRun run = RunProbe(dir, {"sync:1", "", 0, ""}, true);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.steps.count("fault"), 1u) << "no complaint about the unknown kind";
    EXPECT_EQ(run.counts.at("injected"), 0u);
}

}  // namespace
