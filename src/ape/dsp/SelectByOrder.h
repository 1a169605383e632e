#pragma once

#include "ape/dsp/FilterKernels.h"

namespace audiodec::detail {
namespace {

// The run of a kernel form for a filter's order: Form::Run<ORDER> built for each order the
// compression levels use, Form::Run<0> (the state's order, known only at run time) for any other
// multiple of 16. Internal linkage: each kernel file keeps its own instantiations.
template <class Form>
RestoreRunFn SelectByOrder(int order) {
    switch (order) {
        case 16:
            return Form::template Run<16>;
        case 32:
            return Form::template Run<32>;
        case 64:
            return Form::template Run<64>;
        case 256:
            return Form::template Run<256>;
        case 1280:
            return Form::template Run<1280>;
        default:
            return Form::template Run<0>;
    }
}

}  // namespace
}  // namespace audiodec::detail
