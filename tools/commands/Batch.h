#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Options.h"
#include "Progress.h"
#include "commands/Pipeline.h"
#include "output/OutputPlan.h"

namespace audiodec::cli {

// Works on every item, `jobs` at a time, each on a thread of its own when jobs > 1; one
// progress display for all. Returns the worst status; for more than one item a summary line
// ends the run on standard error (with --quiet only when something failed).
int RunBatch(const std::string& command, const std::vector<BatchItem>& items,
             const CommonSettings& settings,
             const std::function<int(const BatchItem&, Progress*)>& work);

// Opens an input for a command that decodes it, `jobs` files at once (--threads, or the
// automatic thread count for that many), with the decoding range of the common settings resolved
// (frames [start, end)): null with the error line printed and *exitCode set (a range the file
// does not have, or --until from the end of an input of unknown length, is a usage error).
std::unique_ptr<PcmSource> OpenForDecoding(const std::string& name, const CommonSettings& settings,
                                           int jobs, Input* input, DecodeRange* range,
                                           int* exitCode);

// Names the damage a decode met, one line each; the status it gives (0 or kExitDamaged).
// decoding: the damage became part of an output (an APE frame "decoded as silence").
int ReportDamages(const std::string& name, const PcmSource& source,
                  const std::vector<Damage>& damages, bool decoding);
// The jobs that run at once: no more than there are items.
int EffectiveJobs(const CommonSettings& settings, size_t items);

}  // namespace audiodec::cli
