// The block coders' entry bodies, for the files that compile the loops for
// one instruction set each (adpcm_block_sse2.cpp, adpcm_block_avx2.cpp):
// the fast loop where the state allows it, else the general one. Each file
// includes the kernel headers under a namespace name of its own. Not part
// of the codec's interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/adpcm_coder.h"
#include "codec/adpcm_kernel.h"
#include "codec/adpcm_kernel_block.h"
#include "codec/adpcm_kernel_sse2.h"

namespace adpcm_kernel {

template <int Bits>
void BlockDecodeToLinear(const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state)
{
    if (BlockLoopApplies(state)) [[likely]] {
        DecodeBlock<Bits>(codes, count, pcm, state);
        return;
    }
    VectorState working = Load(state);
    DecodeRun<Bits>(codes, count, pcm, working);
    Store(working, state);
}

template <int Bits>
void BlockEncodeLinear(const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state)
{
    if (BlockLoopApplies(state)) [[likely]] {
        EncodeBlock<Bits>(pcm, count, codes, state);
        return;
    }
    using R = Rate<Bits>;
    for (size_t n = 0; n < count; ++n) {
        const Estimate e = Predict(state);
        const int16_t d = Wrap16((pcm[n] >> 2) - e.se);
        const int i = QuantizeDifference<true>(d, e.y, R::Levels(), R::kLevels);
        Reconstruct<Bits>(i, e, state);
        codes[n] = static_cast<uint8_t>(i);
    }
}

}  // namespace adpcm_kernel
