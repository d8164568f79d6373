// AVX2 and BMI2 build of the block coders for x86-64 (see
// adpcm_block_avx2.h); this file alone is compiled for them.
//
// The kernel headers are compiled here under a namespace name of their own:
// their inline functions then share no symbol with the baseline build in
// adpcm_coder.cpp, so the linker can never hand an AVX2 body to the code
// that runs without AVX2.
#include "codec/adpcm_block_avx2.h"

#define adpcm_kernel adpcm_kernel_avx2
#include "codec/adpcm_block_loops.h"
#undef adpcm_kernel

namespace adpcm_block {

bool DecodeToLinearAvx2(int codeBits, const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state)
{
    return adpcm_kernel_avx2::BlockDecode(codeBits, codes, count, pcm, state);
}

bool EncodeLinearAvx2(int codeBits, const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state)
{
    return adpcm_kernel_avx2::BlockEncode(codeBits, pcm, count, codes, state);
}

}  // namespace adpcm_block
