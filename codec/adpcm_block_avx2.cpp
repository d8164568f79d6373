// AVX2 and BMI2 build of the block coders for x86-64 (see
// adpcm_block_sse2.h); this file alone is compiled for them, and
// adpcm_coder.cpp calls it on processors that have them.
//
// The kernel headers are compiled here under a namespace name of their own,
// as in adpcm_block_sse2.cpp, so that no AVX2 body can stand in for a
// baseline one at link time.
#include "codec/adpcm_block_sse2.h"

#define adpcm_kernel adpcm_kernel_avx2
#include "codec/adpcm_block_loops.h"
#undef adpcm_kernel

namespace adpcm_block {

template <int Bits>
void DecodeToLinearAvx2(const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state)
{
    adpcm_kernel_avx2::BlockDecodeToLinear<Bits>(codes, count, pcm, state);
}

template <int Bits>
void EncodeLinearAvx2(const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state)
{
    adpcm_kernel_avx2::BlockEncodeLinear<Bits>(pcm, count, codes, state);
}

template void DecodeToLinearAvx2<3>(const uint8_t*, size_t, int16_t*, AdpcmCoderState&);
template void DecodeToLinearAvx2<4>(const uint8_t*, size_t, int16_t*, AdpcmCoderState&);
template void DecodeToLinearAvx2<5>(const uint8_t*, size_t, int16_t*, AdpcmCoderState&);
template void EncodeLinearAvx2<3>(const int16_t*, size_t, uint8_t*, AdpcmCoderState&);
template void EncodeLinearAvx2<4>(const int16_t*, size_t, uint8_t*, AdpcmCoderState&);
template void EncodeLinearAvx2<5>(const int16_t*, size_t, uint8_t*, AdpcmCoderState&);

}  // namespace adpcm_block
