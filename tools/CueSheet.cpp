/*
 * Turns cue sheet text into a CueSheet through libcue, and a CueSheet into a FLAC CUESHEET block.
 * ParseCueSheet brings the text to UTF-8 with a final newline, parses it through QuietCueParser
 * and checks the order of the tracks; when libcue refuses the text, UnreadableLine searches for
 * the line to blame with the same parser. CueSheetBlock tries BuildBlock under CD rules first
 * where the rate allows it, then under the looser ones. Positions stay in CD frames until
 * BuildBlock converts them to samples.
 */
#include "CueSheet.h"

#include <fcntl.h>
#include <libcue.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "Messages.h"
#include "Progress.h"
#include "Text.h"

namespace audiodec::cli {
namespace {

// Checks the bit patterns of lead and continuation bytes, which is enough to tell UTF-8 from
// typical 8-bit text: a lone 0xE9 followed by a space fails, as the space is no continuation byte.
bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int extra = c < 0x80         ? 0
                          : (c >> 5) == 6  ? 1
                          : (c >> 4) == 14 ? 2
                          : (c >> 3) == 30 ? 3
                                           : -1;
        // A sequence cut off by the end of the text fails here, before the loop below would read
        // past it.
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0)) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) >> 6) != 2) {
                return false;
            }
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

std::string Text(const char* text) {
    return text != nullptr ? text : "";
}

using CdHandle = std::unique_ptr<Cd, void (*)(Cd*)>;

// libcue prints what it cannot read on standard error ("13: syntax error", by a line count of
// its own that runs on from one parse to the next) and goes on past most of it. Its parses run
// with standard error on a memory file, under the lock that orders the tool's own lines: none
// of it reaches the terminal, and a text it says anything about is not taken.
class QuietCueParser {
  public:
    // The lock is taken before standard error is redirected and held for the object's whole life.
    // Anything written to standard error meanwhile lands in the memory file, so errors are handed
    // back as text and not printed.
    QuietCueParser() : lines_(Progress::HoldLines()) {
        std::fflush(stderr);
        memory_ = memfd_create("audiodec-cue", MFD_CLOEXEC);
        saved_ = memory_ >= 0 ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
        ready_ = saved_ >= 0 && dup2(memory_, STDERR_FILENO) >= 0;
        // Each step is skipped once an earlier one failed, so errno still belongs to the first
        // failure.
        error_ = ready_ ? 0 : errno;
    }
    ~QuietCueParser() {
        // Text still buffered has to go into the memory file; flushed after the switch back, it
        // would reach the terminal. The lock is released after this body, when standard error is
        // restored.
        std::fflush(stderr);
        if (ready_) {
            dup2(saved_, STDERR_FILENO);
        }
        for (const int fd : {saved_, memory_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    QuietCueParser(const QuietCueParser&) = delete;
    QuietCueParser& operator=(const QuietCueParser&) = delete;

    // 0, or why standard error cannot be set aside.
    int Error() const { return error_; }

    // The sheet of text; null when libcue refused it or said anything about it.
    CdHandle Parse(const std::string& text) {
        // The memory file is never emptied between parses, so a complaint shows as growth and not
        // as a non-zero size.
        const off_t before = Said();
        CdHandle cd(cue_parse_string(text.c_str()), cd_delete);
        std::fflush(stderr);
        if (Said() != before) {
            cd.reset();
        }
        return cd;
    }

  private:
    off_t Said() const {
        struct stat status {};
        return fstat(memory_, &status) == 0 ? status.st_size : -1;
    }

    std::unique_lock<std::mutex> lines_;
    int memory_ = -1;
    int saved_ = -1;
    bool ready_ = false;
    int error_ = 0;
};

// Why text cannot be read, with the first line that cannot be: the lines before it, with a
// track of their own after them (in a file of its own, or in theirs), still can.
std::string UnreadableLine(QuietCueParser* parser, const std::string& text) {
    // A minimal track that completes a cut-off sheet, so that a prefix is not refused merely for
    // having no track yet.
    static constexpr char kTrack[] = "  TRACK 99 AUDIO\n    INDEX 01 00:00:00\n";
    // ends[k] is the offset just past the first k lines. The caller has made sure that text which
    // is not empty ends in a newline, so the last entry is the full length.
    std::vector<size_t> ends{0};
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ends.push_back(i + 1);
        }
    }
    // Tried with a new FILE line first, then without one, because the prefix may or may not
    // already have a FILE open.
    const auto readable = [&](size_t lines) {
        const std::string before = text.substr(0, ends[lines]);
        return parser->Parse(before + "FILE \"x\" WAVE\n" + kTrack) != nullptr ||
               parser->Parse(before + kTrack) != nullptr;
    };
    size_t good = 0;
    size_t bad = ends.size() - 1;
    // With no lines of the sheet at all, this parses just the added track. If even that fails, the
    // search has no good end to start from.
    if (!readable(good)) {
        return "the cue sheet cannot be read";
    }
    // The whole text parses once a track is added, so no line is at fault and the track was what
    // it lacked. Empty text ends here too.
    if (readable(bad)) {
        return "the cue sheet cannot be read: it holds no TRACK with an INDEX";
    }
    while (bad - good > 1) {
        const size_t middle = good + (bad - good) / 2;
        (readable(middle) ? good : bad) = middle;
    }
    std::string line = text.substr(ends[bad - 1], ends[bad] - ends[bad - 1] - 1);
    line.erase(0, line.find_first_not_of(" \t"));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    // Control bytes from the sheet must not reach the terminal through the message; bytes of 0x80
    // and above stay, as the text is UTF-8 by now.
    for (char& c : line) {
        c = static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    }
    return "the cue sheet cannot be read: line " + std::to_string(bad) +
           " is not understood: " + CutUtf8(line, 60);
}

}  // namespace

bool ParseCueSheet(const std::string& raw, CueSheet* sheet, std::string* reason) {
    *sheet = CueSheet{};
    std::string text = raw;
    // A byte order mark would otherwise be taken as part of the first line.
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
        text.erase(0, 3);
    }
    if (!IsUtf8(text)) {
        text = EightBitToUtf8(text);
    }
    // A last line without its newline (a field set from a shell, which strips it) is a line.
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    QuietCueParser parser;
    if (parser.Error() != 0) {
        *reason = "the cue sheet cannot be read: " + SystemReason(parser.Error());
        return false;
    }
    const CdHandle cd = parser.Parse(text);
    if (!cd) {
        *reason = UnreadableLine(&parser, text);
        return false;
    }
    const Cdtext* album = cd_get_cdtext(cd.get());
    // The strings belong to cd, so they are copied before it is freed on return.
    sheet->title = Text(cdtext_get(PTI_TITLE, album));
    sheet->performer = Text(cdtext_get(PTI_PERFORMER, album));
    const int count = cd_get_ntrack(cd.get());
    for (int i = 1; i <= count; ++i) {
        const Track* track = cd_get_track(cd.get(), i);
        if (track == nullptr) {
            continue;
        }
        CueTrack entry;
        // The number is the track's position in the sheet, counted from 1.
        entry.number = i;
        const Cdtext* cdtext = track_get_cdtext(track);
        entry.title = Text(cdtext_get(PTI_TITLE, cdtext));
        entry.performer = Text(cdtext_get(PTI_PERFORMER, cdtext));
        entry.isrc = Text(track_get_isrc(track));
        entry.index0 = track_get_index(track, 0);
        entry.index1 = track_get_index(track, 1);
        entry.preEmphasis = track_is_set_flag(track, FLAG_PRE_EMPHASIS) != 0;
        if (entry.index1 < 0) {
            *reason = "track " + std::to_string(i) + " of the cue sheet has no INDEX 01";
            return false;
        }
        // Starts must rise strictly, so two tracks at the same position are refused as well. On
        // failure the sheet keeps the tracks taken so far; the return value decides whether it may
        // be used.
        if (!sheet->tracks.empty() && entry.index1 <= sheet->tracks.back().index1) {
            *reason = "track " + std::to_string(i) +
                      " of the cue sheet starts before the one "
                      "before it";
            return false;
        }
        sheet->tracks.push_back(entry);
    }
    if (sheet->tracks.empty()) {
        *reason = "the cue sheet has no tracks";
        return false;
    }
    return true;
}

int64_t CueFrameToSample(int64_t cdFrames, int rate) {
    // Adding 37, half of 75 rounded down, rounds to the nearest sample: at 8000 Hz, frame 1 is
    // 106.67 and gives 8037 / 75 = 107, while frame 2 is 213.33 and gives 213.
    return (cdFrames * rate + 37) / 75;
}

namespace {

// The caller owns the block returned and frees it with FLAC__metadata_object_delete. Running out
// of memory throws; a sheet that does not fit returns null with a reason.
FLAC__StreamMetadata* BuildBlock(const CueSheet& sheet, int rate, int64_t totalFrames, bool isCd,
                                 std::string* reason) {
    FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_CUESHEET);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    FLAC__StreamMetadata_CueSheet& cue = block->data.cue_sheet;
    // Two seconds at 44.1 kHz, the lead-in of a CD.
    cue.lead_in = isCd ? 88200 : 0;
    cue.is_cd = isCd;
    unsigned number = 0;
    bool fits = true;
    for (const CueTrack& track : sheet.tracks) {
        // A track begins at its pregap where it has one, otherwise at INDEX 01.
        const int64_t start =
            CueFrameToSample(track.index0 >= 0 ? track.index0 : track.index1, rate);
        if (start >= totalFrames) {
            fits = false;
            break;
        }
        FLAC__StreamMetadata_CueSheet_Track entry{};
        entry.offset = static_cast<FLAC__uint64>(start);
        entry.number = static_cast<FLAC__byte>(track.number);
        // The entry starts zeroed and its last byte is never written, so a longer ISRC is cut and
        // still terminated.
        std::strncpy(entry.isrc, track.isrc.c_str(), sizeof entry.isrc - 1);
        entry.pre_emphasis = track.preEmphasis ? 1 : 0;
        if (!FLAC__metadata_object_cuesheet_insert_track(block, number, &entry, true)) {
            throw std::bad_alloc();
        }
        unsigned index = 0;
        if (track.index0 >= 0) {
            const FLAC__StreamMetadata_CueSheet_Index zero{0, 0};
            if (!FLAC__metadata_object_cuesheet_track_insert_index(block, number, index++, zero)) {
                throw std::bad_alloc();
            }
        }
        // Index offsets count from the track's start. With a pregap at frame 1000 and INDEX 01 at
        // 1150, at 44.1 kHz, the track starts at 588000 and this offset is 676200 - 588000 =
        // 88200.
        const FLAC__StreamMetadata_CueSheet_Index one{
            static_cast<FLAC__uint64>(CueFrameToSample(track.index1, rate) - start), 1};
        if (!FLAC__metadata_object_cuesheet_track_insert_index(block, number, index, one)) {
            throw std::bad_alloc();
        }
        ++number;
    }
    // FLAC requires a closing lead-out track, placed at the end of the audio, with number 170 on a
    // CD and 255 otherwise.
    FLAC__StreamMetadata_CueSheet_Track leadOut{};
    leadOut.offset = static_cast<FLAC__uint64>(std::max<int64_t>(totalFrames, 0));
    leadOut.number = static_cast<FLAC__byte>(isCd ? 170 : 255);
    if (fits && !FLAC__metadata_object_cuesheet_insert_track(block, number, &leadOut, true)) {
        throw std::bad_alloc();
    }
    const char* violation = nullptr;
    if (!fits || !FLAC__metadata_object_cuesheet_is_legal(block, isCd, &violation)) {
        *reason = fits ? Text(violation) : "a track starts past the end of the audio";
        FLAC__metadata_object_delete(block);
        return nullptr;
    }
    return block;
}

}  // namespace

FLAC__StreamMetadata* CueSheetBlock(const CueSheet& sheet, int rate, int64_t totalFrames,
                                    std::string* reason) {
    // Audio that is not a whole number of CD frames, such as 1000000 samples (1700.7 frames of
    // 588), fails the CD rules and falls through to the plain form. The reason from the first try
    // then stays set even if the second succeeds, so callers go by the pointer.
    if (rate == 44100) {
        if (FLAC__StreamMetadata* block = BuildBlock(sheet, rate, totalFrames, true, reason)) {
            return block;
        }
    }
    return BuildBlock(sheet, rate, totalFrames, false, reason);
}

}  // namespace audiodec::cli
