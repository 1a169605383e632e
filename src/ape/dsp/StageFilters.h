#pragma once

#include <array>
#include <memory>

#include "ape/dsp/CSignLMSFilter.h"

namespace audiodec {

// The sign-LMS stages of a predictor, chosen by the compression level. Decoding runs them from
// the highest slot down; the encoder runs the inverses from slot 0 up.
template <size_t Slots>
class StageFilters {
  public:
    void Add(size_t slot, int order, int shift, int version, CpuLevel level) {
        filters_[slot] = std::make_unique<CSignLMSFilter>(order, shift, version, level);
    }

    void Reset() {
        for (auto& filter : filters_) {
            if (filter) {
                filter->Reset();
            }
        }
    }

    int32_t Restore(int32_t residual) {
        for (size_t slot = Slots; slot-- > 0;) {
            if (filters_[slot]) {
                residual = filters_[slot]->RestoreSample(residual);
            }
        }
        return residual;
    }

    // The same over `count` values in place: each stage over all of them before the next.
    void RestoreRun(int32_t* values, int count) {
        for (size_t slot = Slots; slot-- > 0;) {
            if (filters_[slot]) {
                filters_[slot]->RestoreRun(values, count);
            }
        }
    }

    // RestoreRun of two channels' stages, each stage of both in one loop where the kernels pair.
    static void RestoreRuns(StageFilters& a, int32_t* valuesA, StageFilters& b, int32_t* valuesB,
                            int count) {
        for (size_t slot = Slots; slot-- > 0;) {
            CSignLMSFilter* fa = a.filters_[slot].get();
            CSignLMSFilter* fb = b.filters_[slot].get();
            if (fa != nullptr && fb != nullptr) {
                CSignLMSFilter::RestoreRuns(*fa, valuesA, *fb, valuesB, count);
            } else if (fa != nullptr) {
                fa->RestoreRun(valuesA, count);
            } else if (fb != nullptr) {
                fb->RestoreRun(valuesB, count);
            }
        }
    }

    // The filter in a slot; null for an empty one.
    CSignLMSFilter* Slot(size_t slot) { return filters_[slot].get(); }
    static constexpr size_t SLOTS = Slots;

    // The stages of a compression level up to 4000, the same in both predictor generations;
    // false for a level they do not have.
    bool AddCommonLevel(int compressionLevel, int version, CpuLevel level) {
        switch (compressionLevel) {
            case 1000:
                return true;
            case 2000:
                Add(0, 16, 11, version, level);
                return true;
            case 3000:
                Add(0, 64, 11, version, level);
                return true;
            case 4000:
                Add(0, 256, 13, version, level);
                Add(1, 32, 10, version, level);
                return true;
            default:
                return false;
        }
    }

  private:
    std::array<std::unique_ptr<CSignLMSFilter>, Slots> filters_;
};

}  // namespace audiodec
