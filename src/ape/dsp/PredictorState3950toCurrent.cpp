/*
 * Fills one channel's filter slots by compression level: 5000 gets its three stages here, any
 * other level goes to the table shared with the older predictor, and a level that table refuses
 * becomes an exception.
 */
#include "ape/dsp/PredictorState3950toCurrent.h"

#include "io/ErrorCodes.h"

namespace audiodec {

PredictorState3950toCurrent::PredictorState3950toCurrent(int compressionLevel, int version,
                                                         CpuLevel level) {
    if (compressionLevel == 5000) {
        // The strongest level always uses the magnitude-scaled step rule.
        filters.Add(0, 1280, 15, 3990, level);
        filters.Add(1, 256, 13, 3990, level);
        filters.Add(2, 16, 11, 3990, level);
    } else if (!filters.AddCommonLevel(compressionLevel, version, level)) {
        throw CodecError(ERR_UNSUPPORTED);
    }
}

}  // namespace audiodec
