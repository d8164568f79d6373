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
#include "codec/adpcm_lanes_sse2.h"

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

// FloatMultiply of all eight lanes at once (adpcm_lanes_sse2.h), summed
// into the zero and pole predictions.
ADPCM_INLINE PredictionSums Predictions(const VectorState& v)
{
    const LaneCoefficients a = SplitLaneCoefficients(v.coef);
    const __m128i an = a.an;
    const __m128i srn = v.hist;
    const __m128i srnMant = _mm_and_si128(srn, _mm_set1_epi16(63));
    const __m128i srnExp = _mm_and_si128(_mm_srli_epi16(srn, 6), _mm_set1_epi16(15));

    // wMant (at most 251) scaled by 2^wExp, wExp = anLen - 6 + srnExp - 13.
    const __m128i wMant = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a.mantissa, srnMant), _mm_set1_epi16(48)), 4);
    const __m128i wExp = _mm_sub_epi16(_mm_add_epi16(a.length, srnExp), _mm_set1_epi16(19));
    const __m128i mag = ScaleLanes(wMant, wExp);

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
