/*
 * Decodes whole APE files without keeping the audio, to learn which of their frames are damaged.
 * RunVerify takes the files one after another and folds their statuses into one exit status.
 * VerifyFile recognises the format, reads the source until it has no more data, and prints either
 * the damage or one line saying that the file is good.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "ApeSource.h"
#include "Commands.h"
#include "Progress.h"

namespace audiodec::cli {
namespace {

int VerifyFile(const std::string& path, bool quiet) {
    Format format = Format::Unknown;
    if (const int status = RecogniseFile(path, &format); status != kExitOk) {
        return status;
    }
    if (format != Format::Ape) {
        return Fail(
            kExitUnknownFormat, path,
            std::string("only APE files carry frame checksums; this is ") + FormatTitle(format));
    }
    std::string reason;
    const auto ape = ApeSource::Open(path, &reason);
    if (!ape) {
        return Fail(kExitFailed, path, reason);
    }
    Progress progress(!quiet);
    Piece piece;
    Step step;
    // The pieces themselves are not used. The loop leaves on the end of the stream as well as on
    // Failed, and step still tells the two apart below.
    while ((step = ape->Next(&piece)) == Step::Data) {
        progress.Update(ape->Progress(), 0.0);
    }
    progress.Finish();
    const std::string frames = std::to_string(ape->Frames());
    const std::vector<int> damaged = ape->DamagedFrames();
    // Damaged frames are named before the test for Failed, so a file that breaks off still lists
    // them. Frame index 0 is printed as frame 1.
    for (int frame : damaged) {
        Fail(kExitDamaged, path, "damaged frame " + std::to_string(frame + 1) + " of " + frames);
    }
    if (step == Step::Failed) {
        return Fail(kExitDamaged, path, ape->Reason());
    }
    if (!damaged.empty()) {
        std::printf("%s: %zu of %s frames damaged\n", path.c_str(), damaged.size(), frames.c_str());
        return kExitDamaged;
    }
    std::printf("%s: ok, %s %s checked\n", path.c_str(), frames.c_str(),
                ape->Frames() == 1 ? "frame" : "frames");
    return kExitOk;
}

}  // namespace

int RunVerify(const Arguments& args) {
    bool quiet = false;
    std::vector<std::string> files;
    int usage = kExitUsage;
    if (!ParseQuietAndFiles(args, "verify", &quiet, &files, &usage)) {
        return usage;
    }
    if (files.empty()) {
        return UsageError("verify needs at least one file");
    }
    // Damage decides the status; otherwise the first other failure does.
    bool damaged = false;
    int failure = kExitOk;
    for (const std::string& file : files) {
        const int result = VerifyFile(file, quiet);
        damaged = damaged || result == kExitDamaged;
        // Once set, failure is not replaced by a later file's status.
        if (failure == kExitOk && result != kExitDamaged) {
            failure = result;
        }
    }
    std::fflush(stdout);
    return damaged ? kExitDamaged : failure;
}

}  // namespace audiodec::cli
