// The block coders' loops compiled again for an instruction set that the
// build cannot assume, chosen at run time by adpcm_coder.cpp: with SSE2
// for 32-bit x86 builds (ADPCM_SSE2_DISPATCH, adpcm_block_sse2.cpp), with
// AVX2 and BMI2 for x86-64 builds (ADPCM_AVX2_DISPATCH,
// adpcm_block_avx2.cpp). Not part of the codec's interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/adpcm_coder.h"

namespace adpcm_block {

// As AdpcmCoder::DecodeToLinear and EncodeLinear (adpcm_block_encoder.h)
// for Bits 3, 4 and 5, on processors with the instruction set.
template <int Bits>
void DecodeToLinearSse2(const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state);
template <int Bits>
void EncodeLinearSse2(const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state);
template <int Bits>
void DecodeToLinearAvx2(const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state);
template <int Bits>
void EncodeLinearAvx2(const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state);

}  // namespace adpcm_block
