// The block coders' loops compiled again for AVX2 with BMI2, which an
// x86-64 build cannot assume (adpcm_block_avx2.cpp, ADPCM_AVX2_DISPATCH);
// adpcm_coder.cpp calls them on processors that have both. Not part of the
// codec's interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/adpcm_coder.h"

namespace adpcm_block {

// As AdpcmCoder::DecodeToLinear and EncodeLinear.
bool DecodeToLinearAvx2(int codeBits, const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state);
bool EncodeLinearAvx2(int codeBits, const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state);

}  // namespace adpcm_block
