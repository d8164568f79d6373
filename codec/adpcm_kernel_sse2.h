// Decoder working state in SSE2 registers: the eight predictor products of a
// sample (six zeros and two poles) are taken side by side, and the zero
// coefficients and histories adapt side by side. The scalar fields and the
// per-sample algorithm are those of adpcm_kernel.h, so both kernels compute
// the same bits. Not part of the codec's interface.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/adpcm_kernel.h"

namespace adpcm_kernel {

struct VectorState {
    // Lanes 0-5: zero[0..5]; lanes 6 and 7: pole[0] and pole[1].
    __m128i coef;
    // Lanes 0-5: diffHistory[0..5]; lanes 6 and 7: reconHistory[0] and [1].
    __m128i hist;
    // The scalar fields, named as in the record and always within its widths,
    // held in full registers. pole[] mirrors lanes 6 and 7 of coef for the
    // scalar pole adaptation.
    int32_t slowScale;
    int32_t fastScale;
    int32_t shortMean;
    int32_t longMean;
    int32_t speed;
    int32_t pole[2];
    int32_t signHistory[2];
    int32_t toneFlag;
};

// In the record, pole[2] is followed by zero[6] and diffHistory[6] by
// reconHistory[2]: each group is one 16-byte load.
static_assert(offsetof(AdpcmCoderState, zero) == offsetof(AdpcmCoderState, pole) + 4);
static_assert(offsetof(AdpcmCoderState, reconHistory) == offsetof(AdpcmCoderState, diffHistory) + 12);

ADPCM_INLINE VectorState Load(const AdpcmCoderState& s)
{
    VectorState v;
    const __m128i polesZeros = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.pole));
    v.coef = _mm_shuffle_epi32(polesZeros, _MM_SHUFFLE(0, 3, 2, 1));  // zeros first
    v.hist = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.diffHistory));
    v.slowScale = s.slowScale;
    v.fastScale = s.fastScale;
    v.shortMean = s.shortMean;
    v.longMean = s.longMean;
    v.speed = s.speed;
    v.pole[0] = s.pole[0];
    v.pole[1] = s.pole[1];
    v.signHistory[0] = s.signHistory[0];
    v.signHistory[1] = s.signHistory[1];
    v.toneFlag = s.toneFlag;
    return v;
}

ADPCM_INLINE void Store(const VectorState& v, AdpcmCoderState& s)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.pole),
                     _mm_shuffle_epi32(v.coef, _MM_SHUFFLE(2, 1, 0, 3)));  // poles first
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.diffHistory), v.hist);
    s.slowScale = v.slowScale;
    s.fastScale = static_cast<int16_t>(v.fastScale);
    s.shortMean = static_cast<int16_t>(v.shortMean);
    s.longMean = static_cast<int16_t>(v.longMean);
    s.speed = static_cast<int16_t>(v.speed);
    s.signHistory[0] = static_cast<int16_t>(v.signHistory[0]);
    s.signHistory[1] = static_cast<int16_t>(v.signHistory[1]);
    s.toneFlag = static_cast<uint8_t>(v.toneFlag);
}

// FloatMultiply of all eight lanes at once, summed into the zero and pole
// predictions. Every lane stays within 16 bits; the two steps that need a
// bit length or a shift by a per-lane amount go through single-precision
// floats, whose exponent field is the bit length and whose exponent can be
// raised by an integer add. Both are exact for these magnitudes.
ADPCM_INLINE PredictionSums Predictions(const VectorState& v)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i an = _mm_srai_epi16(v.coef, 2);
    const __m128i srn = v.hist;

    // anMag = |an| AND 0x1FFF (takes -8192 to 0).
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
    const __m128i anMant = _mm_or_si128(_mm_and_si128(top, _mm_set1_epi16(31)), _mm_set1_epi16(32));
    const __m128i anLen = _mm_max_epi16(_mm_sub_epi16(_mm_srli_epi16(top, 5), _mm_set1_epi16(126)), zero);

    const __m128i srnMant = _mm_and_si128(srn, _mm_set1_epi16(63));
    const __m128i srnExp = _mm_and_si128(_mm_srli_epi16(srn, 6), _mm_set1_epi16(15));

    // wMant (at most 251) scaled by 2^wExp, wExp = anLen - 6 + srnExp - 13,
    // truncated: the format's left shift for wExp >= 0 and right shift
    // otherwise.
    const __m128i wMant = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(anMant, srnMant), _mm_set1_epi16(48)), 4);
    const __m128i wExp = _mm_sub_epi16(_mm_add_epi16(anLen, srnExp), _mm_set1_epi16(19));
    // unpack(zero, wExp) holds wExp << 16; shifted by 7 more it lands on the
    // float exponent field (only its low 9 bits count there, so the sign
    // extension does not matter).
    const __m128i scaleLo = _mm_slli_epi32(_mm_unpacklo_epi16(zero, wExp), 7);
    const __m128i scaleHi = _mm_slli_epi32(_mm_unpackhi_epi16(zero, wExp), 7);
    const __m128 wLo = _mm_cvtepi32_ps(_mm_unpacklo_epi16(wMant, zero));
    const __m128 wHi = _mm_cvtepi32_ps(_mm_unpackhi_epi16(wMant, zero));
    const __m128i mask15 = _mm_set1_epi32(0x7FFF);
    const __m128i magL =
        _mm_and_si128(_mm_cvttps_epi32(_mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(wLo), scaleLo))), mask15);
    const __m128i magH =
        _mm_and_si128(_mm_cvttps_epi32(_mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(wHi), scaleHi))), mask15);
    const __m128i mag = _mm_packs_epi32(magL, magH);

    // Pairwise sums zero[0]+zero[1], zero[2]+zero[3], zero[4]+zero[5] and
    // the poles', each product taking the sign -1 where an and srn differ
    // in sign.
    const __m128i productSign = _mm_or_si128(_mm_srai_epi16(_mm_xor_si128(an, srn), 15), _mm_set1_epi16(1));
    const __m128i pairs = _mm_madd_epi16(mag, productSign);
    const __m128i firstFour = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    const int32_t zeroSum =
        _mm_cvtsi128_si32(firstFour) + _mm_cvtsi128_si32(_mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 2, 2, 2)));
    const int32_t poleSum = _mm_cvtsi128_si32(_mm_shuffle_epi32(pairs, _MM_SHUFFLE(3, 3, 3, 3)));
    return PredictionSums {zeroSum, poleSum};
}

// As AdaptZerosAndHistories of the record, on all lanes at once; the pole
// lanes then take the poles that the scalar adaptation has just computed.
ADPCM_INLINE void AdaptZerosAndHistories(VectorState& v, int zeroLeak, bool tr, int16_t dq, int16_t dqPacked,
                                         int16_t sr)
{
    __m128i coef = _mm_setzero_si128();
    if (!tr) {
        const __m128i leak = _mm_cvtsi32_si128(zeroLeak);
        // Each zero moves by 128 toward agreement of its difference's sign with
        // dq's: (sign | 1) of the difference times +-128 (0 when dq is zero).
        const int32_t move = (((dq >> 15) | 1) * 128) & MaskIf((dq & 0x7FFF) != 0);
        const __m128i step = _mm_mullo_epi16(_mm_or_si128(_mm_srai_epi16(v.hist, 15), _mm_set1_epi16(1)),
                                             _mm_set1_epi16(static_cast<int16_t>(move)));
        coef = _mm_add_epi16(_mm_sub_epi16(v.coef, _mm_sra_epi16(v.coef, leak)), step);
    }
    coef = _mm_insert_epi16(coef, static_cast<int16_t>(v.pole[0]), 6);
    v.coef = _mm_insert_epi16(coef, static_cast<int16_t>(v.pole[1]), 7);

    // Newest first: every lane moves up by one, then lanes 0 and 6 take the
    // new entries (lane 6 had received the dropped diffHistory[5]).
    __m128i hist = _mm_slli_si128(v.hist, 2);
    hist = _mm_insert_epi16(hist, dqPacked, 0);
    v.hist = _mm_insert_epi16(hist, PackSignal(sr), 6);
}

}  // namespace adpcm_kernel
