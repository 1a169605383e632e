#pragma once

namespace audiodec {

// The output sample formats of the host interface (AUDIODEC_SAMPLE_...).
enum class SampleFormat : int { Default = 0, Float32 = 1, Int32 = 2 };

}  // namespace audiodec
