// The block coders' entry bodies: the fast loop where the state allows it,
// else the general one, for every code width of the rate table. Compiled
// by adpcm_coder.cpp for the build's instruction set and again by
// adpcm_block_avx2.cpp for AVX2, each under a namespace name of its own
// (see there). Not part of the codec's interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/adpcm_coder.h"
#include "codec/adpcm_kernel.h"
#include "codec/adpcm_rates.h"
#if defined(__SSE2__)
#include "codec/adpcm_kernel_block.h"
#include "codec/adpcm_kernel_sse2.h"
#endif

namespace adpcm_kernel {

// The per-sample encoder on the record, for any state.
template <int Bits>
ADPCM_INLINE void EncodeRun(const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state)
{
    using R = Rate<Bits>;
    for (size_t n = 0; n < count; ++n) {
        const Estimate e = Predict(state);
        const int16_t d = Wrap16((pcm[n] >> 2) - e.se);
        const int i = QuantizeDifference<true>(d, e.y, R::Levels(), R::kLevels);
        Reconstruct<Bits>(i, e, state);
        codes[n] = static_cast<uint8_t>(i);
    }
}

template <int Bits>
void BlockDecodeToLinear(const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state)
{
#if defined(__SSE2__)
    if (BlockLoopApplies(state)) [[likely]] {
        DecodeBlock<Bits>(codes, count, pcm, state);
        return;
    }
    VectorState working = Load(state);
    DecodeRun<Bits>(codes, count, pcm, working);
    Store(working, state);
#else
    DecodeRun<Bits>(codes, count, pcm, state);
#endif
}

template <int Bits>
void BlockEncodeLinear(const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state)
{
#if defined(__SSE2__)
    if (BlockLoopApplies(state)) [[likely]] {
        EncodeBlock<Bits>(pcm, count, codes, state);
        return;
    }
#endif
    EncodeRun<Bits>(pcm, count, codes, state);
}

// The same for a code width known at run time; false for a width without a
// row in the rate table.
inline bool BlockDecode(int codeBits, const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state)
{
    return adpcm::WithCodeBits(codeBits, [&]<int Bits>() { BlockDecodeToLinear<Bits>(codes, count, pcm, state); });
}

inline bool BlockEncode(int codeBits, const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state)
{
    return adpcm::WithCodeBits(codeBits, [&]<int Bits>() { BlockEncodeLinear<Bits>(pcm, count, codes, state); });
}

}  // namespace adpcm_kernel
