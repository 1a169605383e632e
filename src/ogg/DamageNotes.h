#pragma once

#include <string>

#include "engine/Engine.h"

namespace audiodec {

// What the engine met on its way, for the Report of the right call. Holes filled, damage met
// ahead of the frames it concerns (decoded ahead, or held while a gap is found) is kept for the
// call that delivers them; skipped, it is said by the call that meets it. A Report says the
// first thing its call met.
class DamageNotes {
  public:
    explicit DamageNotes(bool kept) : kept_(kept) {}

    void Note(Report& call, ErrorCode code, std::string message);
    // More about the damage kept last, or (nothing kept) a note of its own.
    void Add(Report& call, ErrorCode code, const std::string& more, std::string alone);
    // The kept note into the call's Report.
    void Say(Report& call);
    bool Kept() const { return note_.code != ERR_SUCCESS; }
    void Clear() { note_.Clear(); }

  private:
    bool kept_;
    Report note_;
};

}  // namespace audiodec
