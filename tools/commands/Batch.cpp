/*
 * Runs one piece of work over many files and holds the steps that decoding commands share around
 * it. RunBatch hands items to worker threads through one atomic counter and gathers a status for
 * each item, from which it derives the result. The work a command passes in can call
 * OpenForDecoding first, which opens the input and turns the skip and until settings into a frame
 * range, and ReportDamages last, which prints what the decode met and gives the status for it.
 */
#include "commands/Batch.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "input/StreamChecks.h"

namespace audiodec::cli {
int RunBatch(const std::string& command, const std::vector<BatchItem>& items,
             const CommonSettings& settings,
             const std::function<int(const BatchItem&, Progress*)>& work) {
    Progress progress(!settings.quiet, static_cast<int>(items.size()));
    // Sized before a thread starts and never resized. Each worker writes only the elements whose
    // index it drew, so no lock is needed, and the vector is read after the joins.
    std::vector<int> statuses(items.size(), kExitOk);
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        // The increment returns the old value atomically, so no two workers get the same item. A
        // worker stops at the first index past the end.
        for (size_t i; (i = next++) < items.size();) {
            // An exception that left a thread's function would end the whole program. Caught here,
            // it costs only this item, and the worker goes on to the next one.
            try {
                statuses[i] = work(items[i], &progress);
            } catch (const std::bad_alloc&) {
                statuses[i] = Fail(kExitInternal, items[i].input, "out of memory");
            } catch (const std::exception& error) {
                statuses[i] = Fail(kExitInternal, items[i].input, error.what());
            }
        }
    };
    // With 3 items and 8 jobs this gives 3. With no items it gives 0, and the direct call below
    // returns at once.
    const size_t jobs = std::min(items.size(), static_cast<size_t>(std::max(1, settings.jobs)));
    if (jobs <= 1) {
        worker();
    } else {
        std::vector<std::thread> threads;
        // The catch must stay inside this block: destroying the vector while it holds unjoined
        // threads would terminate the program.
        try {
            for (size_t i = 0; i < jobs; ++i) {
                threads.emplace_back(worker);
            }
        } catch (const std::exception&) {
            // Fewer threads than asked for: the ones there take every file (this one too).
            worker();
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    progress.Finish();
    int worst = kExitOk;
    size_t ok = 0;
    size_t damaged = 0;
    for (int status : statuses) {
        worst = Worse(worst, status);
        ok += status == kExitOk ? 1 : 0;
        damaged += status == kExitDamaged ? 1 : 0;
    }
    if (items.size() > 1 && (!settings.quiet || worst != kExitOk)) {
        // Whatever is neither ok nor damaged counts as failed: of 5 files with 3 ok and 1 damaged,
        // 1 failed.
        const size_t failed = items.size() - ok - damaged;
        Progress::PrintLine(stderr, "audiodec: " + command + ": " + std::to_string(items.size()) +
                                        " files: " + std::to_string(ok) + " ok, " +
                                        std::to_string(damaged) + " damaged, " +
                                        std::to_string(failed) + " failed");
    }
    return worst;
}

int EffectiveJobs(const CommonSettings& settings, size_t items) {
    // 8 jobs for 3 items become 3, and an empty list still gives 1.
    return static_cast<int>(
        std::max<size_t>(1, std::min(items, static_cast<size_t>(settings.jobs))));
}

namespace {

// The decoding range of the common settings for a source: frames [start, end). False with the
// error line printed (a range the file does not have, or --until from the end of an input of
// unknown length).
bool ResolveRange(const CommonSettings& settings, PcmSource* source, const std::string& name,
                  DecodeRange* range, int* exitCode) {
    const int rate = source->Format().sampleRate;
    const bool needsTotal = settings.until.fromEnd;
    // The length is asked for here only when --until counts from the end; otherwise total stays
    // -1, which means not known.
    const int64_t total = needsTotal ? source->TotalFrames() : -1;
    if (needsTotal && total < 0) {
        *exitCode = Fail(kExitUsage, name,
                         "--until from the end needs the stream's length, which is not known "
                         "ahead for this input");
        return false;
    }
    int64_t start = 0;
    // A negative end means that the range runs to the end of the stream.
    int64_t end = -1;
    if (settings.skip.given) {
        ResolveStreamPoint(settings.skip, rate, total, &start);
    }
    if (settings.until.given) {
        ResolveStreamPoint(settings.until, rate, total, &end);
        // Equal points pass and give an empty range.
        if (end < start) {
            *exitCode = Fail(kExitUsage, name, "--until lies before --skip");
            return false;
        }
    }
    // A start past the end of a stream of known length is refused, as flac does.
    if (start > 0) {
        const int64_t known = total >= 0 ? total : source->TotalFrames();
        // With 1000 samples, a start of 1000 is accepted and gives an empty range, while 1001 is
        // refused. When the length is unknown the start cannot be checked here and is let through.
        if (known >= 0 && start > known) {
            *exitCode = Fail(kExitUsage, name,
                             "--skip lies past the end (" + std::to_string(known) + " samples)");
            return false;
        }
        if (known >= 0 && end > known) {
            end = known;
        }
    }
    range->start = start;
    range->end = end;
    return true;
}

}  // namespace

std::unique_ptr<PcmSource> OpenForDecoding(const std::string& name, const CommonSettings& settings,
                                           int jobs, Input* input, DecodeRange* range,
                                           int* exitCode) {
    if (const int status = OpenInput(name, input); status != kExitOk) {
        *exitCode = status;
        return nullptr;
    }
    const int threads = settings.threads > 0 ? settings.threads : AutomaticThreads(jobs);
    // The source is built on the caller's Input. Callers declare the Input before the source, so
    // the source is destroyed first.
    auto source = OpenSource(*input, threads, exitCode);
    // A null source skips the range and is returned as it is.
    if (source && !ResolveRange(settings, source.get(), input->name, range, exitCode)) {
        return nullptr;
    }
    return source;
}

int ReportDamages(const std::string& name, const PcmSource& source,
                  const std::vector<Damage>& damages, bool decoding) {
    const ApeFacts* ape = source.Ape();
    const int rate = std::max(1, source.Format().sampleRate);
    // The frames of a file cut short are one loss, said once.
    int64_t missingBytes = 0;
    bool exact = false;
    // From this frame index on, the file has no data; -1 means that nothing is missing.
    const int missingFrom = ape != nullptr ? ape->MissingFrom(&missingBytes, &exact) : -1;
    int firstMissing = -1;
    int lastMissing = -1;
    for (const Damage& damage : damages) {
        // Missing frames are only gathered into a lowest and highest index here. With missingFrom
        // 7 and damages at frames 7, 8 and 9, the one line after the loop says frames 8 to 10.
        if (missingFrom >= 0 && damage.apeFrame >= missingFrom) {
            firstMissing =
                firstMissing < 0 ? damage.apeFrame : std::min(firstMissing, damage.apeFrame);
            lastMissing = std::max(lastMissing, damage.apeFrame);
            continue;
        }
        if (damage.apeFrame >= 0) {
            Fail(kExitDamaged, name,
                 "damaged frame " + std::to_string(damage.apeFrame + 1) +
                     (ape != nullptr ? " of " + std::to_string(ape->Frames()) : std::string()) +
                     (decoding ? " (decoded as silence)" : ""));
        } else {
            // Damage without an APE frame number is placed by time: sample 88200 at a rate of
            // 44100 is 2 seconds in.
            const std::string at = FormatTime(static_cast<double>(damage.frame) / rate);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            if (damage.what.rfind("truncated", 0) == 0) {
                Fail(kExitDamaged, name, damage.what + ", at " + at);
            } else if (damage.end > damage.frame) {
                // Somewhere in the frames one Read delivered.
                std::string line = "damaged data between " + at;
                line += " and " + FormatTime(static_cast<double>(damage.end) / rate);
                line += ": " + damage.what + "; decoding went on after it";
                Fail(kExitDamaged, name, line);
            } else {
                Fail(kExitDamaged, name,
                     "damaged data at " + at + ": " + damage.what + "; decoding went on after it");
            }
        }
    }
    if (firstMissing >= 0) {
        const std::string frames = firstMissing == lastMissing
                                       ? "frame " + std::to_string(firstMissing + 1)
                                       : "frames " + std::to_string(firstMissing + 1) + " to " +
                                             std::to_string(lastMissing + 1);
        Fail(kExitDamaged, name,
             "truncated: " + frames + " missing (" + (exact ? "" : "at least ") +
                 std::to_string(missingBytes) + " bytes)" +
                 (decoding ? ", decoded as silence" : ""));
    }
    return damages.empty() ? kExitOk : kExitDamaged;
}

}  // namespace audiodec::cli
