// FloatMultiply in 16-bit SSE2 lanes: the two steps that both vector kernels
// (adpcm_kernel_sse2.h, adpcm_kernel_block.h) take the same way. Every lane
// stays within 16 bits; the steps that need a bit length or a shift by a
// per-lane amount go through single-precision floats, whose exponent field
// is the bit length and whose exponent can be raised by an integer add.
// Both are exact for these magnitudes. Not part of the codec's interface.
#pragma once

#include <emmintrin.h>

#include "codec/adpcm_kernel.h"

namespace adpcm_kernel {

// The coefficient side of each lane: an = coefficient >> 2, and of its
// magnitude |an| AND 0x1FFF (which takes -8192 to 0) the six-bit mantissa
// with its leading one at bit 5 and the bit length.
struct LaneCoefficients {
    __m128i an;
    __m128i mantissa;
    __m128i length;
};

ADPCM_INLINE LaneCoefficients SplitLaneCoefficients(__m128i coefficients)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i an = _mm_srai_epi16(coefficients, 2);
    const __m128i anSign = _mm_srai_epi16(an, 15);
    const __m128i anMag = _mm_and_si128(_mm_sub_epi16(_mm_xor_si128(an, anSign), anSign), _mm_set1_epi16(0x1FFF));

    // As a float, a magnitude's bits 18 and up are its biased exponent (bit
    // length + 126) and its five fraction bits below the leading one; a zero
    // magnitude gives 0, hence the limit at 0 for its bit length and the
    // mantissa 32 that setting bit 5 gives it.
    const __m128 magLo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(anMag, zero));
    const __m128 magHi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(anMag, zero));
    const __m128i top =
        _mm_packs_epi32(_mm_srli_epi32(_mm_castps_si128(magLo), 18), _mm_srli_epi32(_mm_castps_si128(magHi), 18));
    return LaneCoefficients {an, _mm_or_si128(_mm_and_si128(top, _mm_set1_epi16(31)), _mm_set1_epi16(32)),
                             _mm_max_epi16(_mm_sub_epi16(_mm_srli_epi16(top, 5), _mm_set1_epi16(126)), zero)};
}

// Each lane's wMant (at most 251) scaled by 2^wExp and truncated, 15 bits:
// the format's left shift for wExp >= 0 and right shift otherwise.
// unpack(zero, wExp) holds wExp << 16; shifted by 7 more it lands on the
// float exponent field (only its low 9 bits count there, so the sign
// extension does not matter).
ADPCM_INLINE __m128i ScaleLanes(__m128i wMant, __m128i wExp)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i scaleLo = _mm_slli_epi32(_mm_unpacklo_epi16(zero, wExp), 7);
    const __m128i scaleHi = _mm_slli_epi32(_mm_unpackhi_epi16(zero, wExp), 7);
    const __m128 wLo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(wMant, zero));
    const __m128 wHi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(wMant, zero));
    const __m128i mask15 = _mm_set1_epi32(0x7FFF);
    const __m128i magL =
        _mm_and_si128(_mm_cvttps_epi32(_mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(wLo), scaleLo))), mask15);
    const __m128i magH =
        _mm_and_si128(_mm_cvttps_epi32(_mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(wHi), scaleHi))), mask15);
    return _mm_packs_epi32(magL, magH);
}

}  // namespace adpcm_kernel
