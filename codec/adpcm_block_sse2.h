// The block coders' loops compiled a second time, with SSE2 and the
// vector working state, for 32-bit x86 builds, which cannot assume SSE2:
// there adpcm_coder.cpp calls it when the processor has SSE2 (the build
// defines ADPCM_SSE2_DISPATCH and compiles adpcm_block_sse2.cpp with SSE2).
// Not part of the codec's interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/adpcm_coder.h"

namespace adpcm_block {

// As AdpcmCoder::DecodeToLinear and EncodeLinear (adpcm_block_encoder.h)
// for Bits 3, 4 and 5; SSE2 processors only.
template <int Bits>
void DecodeToLinearSse2(const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state);
template <int Bits>
void EncodeLinearSse2(const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state);

}  // namespace adpcm_block
