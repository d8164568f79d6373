// SSE2 build of the block coders for 32-bit x86 (see adpcm_block_sse2.h);
// this file alone is compiled with SSE2.
//
// The kernel headers are compiled here under a namespace name of their own:
// their inline functions then share no symbol with the baseline build in
// adpcm_coder.cpp, so the linker can never hand an SSE2 body to the code
// that runs without SSE2.
#include "codec/adpcm_block_sse2.h"

#define adpcm_kernel adpcm_kernel_sse2
#include "codec/adpcm_block_loops.h"
#undef adpcm_kernel

namespace adpcm_block {

template <int Bits>
void DecodeToLinearSse2(const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state)
{
    adpcm_kernel_sse2::BlockDecodeToLinear<Bits>(codes, count, pcm, state);
}

template <int Bits>
void EncodeLinearSse2(const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state)
{
    adpcm_kernel_sse2::BlockEncodeLinear<Bits>(pcm, count, codes, state);
}

template void DecodeToLinearSse2<3>(const uint8_t*, size_t, int16_t*, AdpcmCoderState&);
template void DecodeToLinearSse2<4>(const uint8_t*, size_t, int16_t*, AdpcmCoderState&);
template void DecodeToLinearSse2<5>(const uint8_t*, size_t, int16_t*, AdpcmCoderState&);
template void EncodeLinearSse2<3>(const int16_t*, size_t, uint8_t*, AdpcmCoderState&);
template void EncodeLinearSse2<4>(const int16_t*, size_t, uint8_t*, AdpcmCoderState&);
template void EncodeLinearSse2<5>(const int16_t*, size_t, uint8_t*, AdpcmCoderState&);

}  // namespace adpcm_block
