// The block coders' loop, laid out along the dependency chain of one
// sample. Not part of the codec's interface.
//
// A sample's reconstruction waits on two values of the sample before it: the
// reconstructed signal sr, through its packed form and the first pole
// product, and the scale factor y, through the inverse quantizer. Everything
// else is kept off those two chains:
// - the zero coefficients adapt from the codes' sign bits alone, so the
//   decoder sums the next sample's zero products (side by side, in vector
//   registers) while the current sample finishes; the encoder, whose code
//   waits for the estimate, sums them for each way the zeros can move;
// - the poles follow the sign of dqsez = dq + sez, which is ready with dq:
//   they wait for no product of their own;
// - the inverse quantizer's table gives dq's packed form with its mantissa
//   and exponent split out, and the packed signal is kept in parts;
// - the rare events, a transition out of a tone and a change of the tone
//   flag, are branches that are almost never taken, so the processor runs
//   ahead on the common case; the choices that follow the signal are
//   selects.
//
// Taking the zeros' adaptation from the sign bits needs a non-zero inverse
// quantizer output for every code but the two zero-difference ones, which
// holds whenever y >= 264; the tables also rely on y <= 5120 and the limits
// on |pole[1]| <= 12288. Every state that the coder reaches from its reset
// state keeps these; BlockLoopApplies checks the fields that bound them at
// entry, and any other state takes the general loop.
#pragma once

#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/adpcm_kernel.h"
#include "codec/adpcm_lanes_sse2.h"

namespace adpcm_kernel {

// A packed floating value's mantissa (with bit 5 set) and 19 - its exponent
// (see ProductMagnitude) in one register: the mantissa in bits 16-21, the
// shift in bits 0-4, which are all of it that a shift by a register reads.
// One value carried from sample to sample in place of two.
constexpr int32_t PartsOf(int32_t mantissa, int32_t down) { return mantissa << 16 | down; }

// The form of a packed difference in the loop's history: the mantissa in
// bits 0-5, 19 - the exponent in bits 6-10 (the shift that ProductMagnitude
// takes, so the products need not subtract it) and the sign in bit 15.
// A history of the record, whose every entry is a packed form
// ((exponent << 6) + mantissa, less 0x400 when negative), converts both ways.
constexpr int16_t HistoryOf(int16_t packed)
{
    const int32_t form = (19 - ((packed >> 6) & 15)) << 6 | (packed & 63);
    return static_cast<int16_t>(packed < 0 ? form - 0x8000 : form);
}

constexpr int16_t PackedOf(int16_t history)
{
    const int32_t packed = (19 - ((history >> 6) & 31)) << 6 | (history & 63);
    return static_cast<int16_t>(history < 0 ? packed - 0x400 : packed);
}

// Whether a history entry is a packed form: bits 10-15 all clear or, for a
// negative difference, all set.
constexpr bool IsPackedForm(int16_t packed) { return (packed >> 10) == 0 || (packed >> 10) == -1; }

// The inverse quantizer's output for a normalised log level, as
// kDequantized, with the packed form's mantissa and exponent split out.
struct DequantizedParts {
    int16_t magnitude;
    int16_t history;  // the packed form as HistoryOf
    int32_t parts;    // as PackedParts::parts
};

constexpr std::array<DequantizedParts, 2049> MakeDequantizedParts()
{
    std::array<DequantizedParts, 2049> table {};
    for (size_t n = 0; n < table.size(); ++n) {
        const Dequantized q = kDequantized[n];
        table[n] = {q.magnitude, HistoryOf(q.packed), PartsOf(q.packed & 63, 19 - ((q.packed >> 6) & 15))};
    }
    return table;
}

inline constexpr std::array<DequantizedParts, 2049> kDequantizedParts = MakeDequantizedParts();

// What the loop needs of a code, in one row.
struct CodeRow {
    int32_t wi;           // scale-factor multiplier, unit 2^-9
    int16_t logLevel;     // inverse quantizer's log level
    int16_t fi;           // transition value
    int16_t negative;     // -1 for a negative step, else 0
    int16_t srMask;       // the magnitude bits that reach sr
    int16_t moves;        // -1 when the zeros move (a non-zero difference), else 0
    int16_t historySign;  // 0x8000 for a negative step: the history's sign bit
};

template <int Bits>
constexpr std::array<CodeRow, (1 << Bits)> MakeCodeRows()
{
    using R = Rate<Bits>;
    std::array<CodeRow, (1 << Bits)> rows {};
    for (size_t c = 0; c < rows.size(); ++c) {
        const CodeStep& s = R::kSteps[c];
        const bool negative = (c & R::kSign) != 0;
        rows[c] = {s.wi,
                   s.logLevel,
                   s.fi,
                   static_cast<int16_t>(negative ? -1 : 0),
                   static_cast<int16_t>(negative ? R::kSrMask : 0x7FFF),
                   static_cast<int16_t>(s.logLevel == -2048 ? 0 : -1),
                   static_cast<int16_t>(negative ? -0x8000 : 0)};
    }
    return rows;
}

template <int Bits>
inline constexpr std::array<CodeRow, (1 << Bits)> kCodeRows = MakeCodeRows<Bits>();

// A coefficient's side of FloatMultiply: its mantissa, bit length and sign.
struct CoefficientParts {
    int32_t mantissa;  // anMant, 32...63
    int32_t length;    // anExp + 6
    int32_t sign;      // -1 when an is negative, else 0
};

// The coefficient's side for every quarter coefficient -8192...8191, by
// an + 8192: a lookup in place of the bit scan and shifts, which the
// sample's instructions, not its chain, were short of.
struct CoefficientEntry {
    uint8_t mantissa, length;
};

constexpr std::array<CoefficientEntry, 16384> MakeCoefficientTable()
{
    std::array<CoefficientEntry, 16384> table {};
    for (int32_t an = -8192; an < 8192; ++an) {
        const uint32_t mag = static_cast<uint32_t>(an < 0 ? -an : an) & 0x1FFF;  // -8192 takes 0
        const int length = BitLength(mag);
        const int32_t index = an + 8192;
        table[static_cast<size_t>(index)] = {static_cast<uint8_t>(((mag << 6) >> length) | 32),
                                             static_cast<uint8_t>(length)};
    }
    return table;
}

inline constexpr std::array<CoefficientEntry, 16384> kCoefficientTable = MakeCoefficientTable();

// an: a 16-bit coefficient >> 2. (Indexed from the table's middle by a
// signed index, so that the offset folds into the address.)
ADPCM_INLINE CoefficientParts SplitCoefficient(int32_t an)
{
    const CoefficientEntry& e = kCoefficientTable.data()[8192 + static_cast<ptrdiff_t>(an)];
    return CoefficientParts {e.mantissa, e.length, SignMask(an)};
}

// FloatMultiply from both sides' parts, without the product's sign. With
// wExp = anExp + exponent - 13 = length + exponent - 19, wMant scaled by
// 2^wExp and truncated is (wMant << length) >> (19 - exponent): both shifts
// are by amounts that are never negative, and nothing reaches bit 31.
// parts: PartsOf(mantissa, 19 - exponent). The coefficient's mantissa (at
// most 63) times parts is its product with the mantissa, << 16, plus less
// than 63 * 20: below one unit of bit 16, which the shift by 20 drops with
// the rounding's four bits.
ADPCM_INLINE int32_t ProductMagnitude(const CoefficientParts& a, int32_t parts)
{
    const uint32_t wMant = (static_cast<uint32_t>(a.mantissa) * static_cast<uint32_t>(parts) + (48u << 16)) >> 20;
    return static_cast<int32_t>(((wMant << a.length) >> (parts & 31)) & 0x7FFF);
}

// The sum of FloatMultiply over the lanes of the zeros and of a history
// that a mask selects (-1 for a lane that counts, 0 for one that does not):
// lanes 0 to 5 are the zero prediction. As the vector kernel's Predictions,
// through single-precision floats for the bit lengths and the per-lane
// shifts.
ADPCM_INLINE int32_t ZeroProducts(__m128i zeros, __m128i history, __m128i lanes)
{
    const LaneCoefficients a = SplitLaneCoefficients(zeros);
    const __m128i an = a.an;
    const __m128i srnMant = _mm_and_si128(history, _mm_set1_epi16(63));
    const __m128i srnDown = _mm_and_si128(_mm_srli_epi16(history, 6), _mm_set1_epi16(31));
    const __m128i wMant = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a.mantissa, srnMant), _mm_set1_epi16(48)), 4);
    const __m128i mag = ScaleLanes(wMant, _mm_sub_epi16(a.length, srnDown));
    // Each product's sign, +-1, for the lanes that count; 0 elsewhere.
    const __m128i productSign =
        _mm_and_si128(_mm_or_si128(_mm_srai_epi16(_mm_xor_si128(an, history), 15), _mm_set1_epi16(1)), lanes);
    const __m128i pairs = _mm_madd_epi16(mag, productSign);
    const __m128i two = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i one = _mm_add_epi32(two, _mm_shuffle_epi32(two, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(one);
}

// The zero products as the loops take them: ZeroProducts, or in code
// compiled for AVX2 (adpcm_block_avx2.cpp) eight 32-bit lanes, where the
// per-lane shifts and the sign are instructions of their own: about two
// thirds of the SSE2 form's instructions. The bit length still comes from
// a float's exponent.
#if !defined(__AVX2__)
struct LaneProducts {
    static ADPCM_INLINE int32_t Sum(__m128i zeros, __m128i history, __m128i lanes)
    {
        return ZeroProducts(zeros, history, lanes);
    }
};
#else
struct LaneProducts {
    static ADPCM_INLINE int32_t Sum(__m128i zeros, __m128i history, __m128i lanes)
    {
        const __m256i an = _mm256_srai_epi32(_mm256_cvtepi16_epi32(zeros), 2);
        const __m256i anMag = _mm256_and_si256(_mm256_abs_epi32(an), _mm256_set1_epi32(0x1FFF));
        // A float's biased exponent is the bit length + 126 (0 for zero).
        const __m256i biased = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(anMag)), 23);
        const __m256i anLen =
            _mm256_max_epi32(_mm256_sub_epi32(biased, _mm256_set1_epi32(126)), _mm256_setzero_si256());
        const __m256i anMant =
            _mm256_or_si256(_mm256_srlv_epi32(_mm256_slli_epi32(anMag, 6), anLen), _mm256_set1_epi32(32));
        const __m256i h = _mm256_cvtepi16_epi32(history);
        const __m256i hMant = _mm256_and_si256(h, _mm256_set1_epi32(63));
        const __m256i hDown = _mm256_and_si256(_mm256_srli_epi32(h, 6), _mm256_set1_epi32(31));
        // Both mantissas are below 64: the 16-bit multiply-add of the low
        // halves is their product.
        const __m256i wMant =
            _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(anMant, hMant), _mm256_set1_epi32(48)), 4);
        const __m256i mag =
            _mm256_and_si256(_mm256_srlv_epi32(_mm256_sllv_epi32(wMant, anLen), hDown), _mm256_set1_epi32(0x7FFF));
        const __m256i sign = _mm256_or_si256(_mm256_xor_si256(an, h), _mm256_set1_epi32(1));
        const __m256i products = _mm256_and_si256(_mm256_sign_epi32(mag, sign), _mm256_cvtepi16_epi32(lanes));
        const __m128i four = _mm_add_epi32(_mm256_castsi256_si128(products), _mm256_extracti128_si256(products, 1));
        const __m128i two = _mm_add_epi32(four, _mm_shuffle_epi32(four, _MM_SHUFFLE(1, 0, 3, 2)));
        return _mm_cvtsi128_si32(_mm_add_epi32(two, _mm_shuffle_epi32(two, _MM_SHUFFLE(2, 3, 0, 1))));
    }
};
#endif

// The poles after one sample's adaptation without a transition (AdaptState's
// pole steps, for the states BlockLoopApplies accepts).
struct Poles {
    int32_t a1, a2;
};

ADPCM_INLINE Poles AdaptPoles(int32_t a1, int32_t a2, int32_t dqsez, int32_t pk1, int32_t pk2)
{
    // Without a change (dqsez zero) the moves are masked off; the limit at
    // +-12288 then changes nothing, as |a2| is within it already.
    const int32_t changes = MaskIf(dqsez != 0);
    const int32_t pk0 = dqsez < 0;
    const int32_t pks1 = pk0 ^ pk1;
    const int32_t fa1 = Negated(a1, pks1 - 1);
    const int32_t move2 = Clamp(fa1 >> 5, -256, 255) + 128 - ((pk0 ^ pk2) << 8);
    const int32_t a2p = Clamp(a2 - (a2 >> 7) + (move2 & changes), -12288, 12288);
    const int32_t a1p = a1 - (a1 >> 8) + ((192 - 384 * pks1) & changes);
    const int32_t lim = 15360 - a2p;
    return Poles {Clamp(a1p, -lim, lim), a2p};
}

// Whether the loop below may run on a state. The fields that bound y keep
// it within 264...5120 for every sample (slowScale within 16896...327680
// and fastScale within 264...5120 keep both scale factors there, and a
// speed of 0 or more keeps the mix between them), pole[1] stays within
// +-12288, and the history holds packed forms (which the loop keeps in a
// form of its own, HistoryOf). Every state reached from the reset state has
// these.
ADPCM_INLINE bool BlockLoopApplies(const AdpcmCoderState& s)
{
    bool packedHistory = true;
    for (int16_t h : s.diffHistory)
        packedHistory &= IsPackedForm(h);
    return s.slowScale >= 16896 && s.slowScale <= 327680 && s.fastScale >= 264 && s.fastScale <= 5120 && s.speed >= 0 &&
           s.pole[1] >= -12288 && s.pole[1] <= 12288 && packedHistory;
}

// y from the scale factors and the speed (CurrentStepSize). A speed of 256
// or more takes the fast scale factor alone, which is the mix at the weight
// 64 of 64: (yu - yl) * 64 / 64 loses nothing to the rounding. So the
// weight is limited to 64 in place of a select after the mix.
ADPCM_INLINE int32_t StepSize(int32_t yu, int32_t yl, int32_t ap)
{
    const int32_t product = (yu - yl) * std::min(ap >> 2, 64);
    return yl + ((product + (product < 0 ? 63 : 0)) >> 6);
}

// A packed floating value's parts: mantissa and 19 - the exponent
// (PartsOf), and sign (-1 for negative).
struct PackedParts {
    int32_t parts, sign;
};

ADPCM_INLINE PackedParts SplitPacked(int32_t packed)
{
    return PackedParts {PartsOf(packed & 63, 19 - ((packed >> 6) & 15)), SignMask(Wrap16(packed))};
}

ADPCM_INLINE int32_t JoinPacked(const PackedParts& p)
{
    return Wrap16(((19 - (p.parts & 31)) << 6) + (p.parts >> 16) - (p.sign & 0x400));
}

// PackSignal(sr), in parts.
ADPCM_INLINE PackedParts SplitSignal(int32_t sr)
{
    const int32_t sign = SignMask(sr);
    const uint32_t mag = static_cast<uint32_t>(Negated(sr, sign)) & 0x7FFF;
    const int e = BitLength(mag);
    return PackedParts {PartsOf(static_cast<int32_t>((mag << 6) >> e) | 32, 19 - e), sign};
}

// FloatMultiply of a coefficient's parts and a packed value's parts.
ADPCM_INLINE int32_t Product(const CoefficientParts& a, const PackedParts& p)
{
    const int32_t negative = a.sign ^ p.sign;
    return (ProductMagnitude(a, p.parts) ^ negative) - negative;
}

// The quantizer of the encoders as one table lookup: for each normalised
// log magnitude dln that a difference can have while y is within 264...5120
// (-1280...1855), the inverse quantizer's log level of the step it chooses
// (the same for both signs, as the rates' tables are symmetric) and the
// codes for a non-negative and a negative difference.
struct QuantizerEntry {
    int16_t logLevel;
    uint16_t codes;  // the code for a non-negative difference, and << 8 for a negative one
};

inline constexpr int kQuantizerLowest = -1280;

template <int Bits>
constexpr std::array<QuantizerEntry, 3136> MakeQuantizer()
{
    using R = Rate<Bits>;
    std::array<QuantizerEntry, 3136> table {};
    const int allOnes = 2 * R::kSign - 1;
    for (size_t n = 0; n < table.size(); ++n) {
        const int k = AscendingLevelIndex(static_cast<int32_t>(n) + kQuantizerLowest, R::Levels(), R::kLevels);
        const int positive = k == 0 ? allOnes : k;
        table[n] = {R::kSteps[static_cast<size_t>(positive)].logLevel,
                    static_cast<uint16_t>(positive | (allOnes - k) << 8)};
    }
    return table;
}

template <int Bits>
inline constexpr std::array<QuantizerEntry, 3136> kQuantizer = MakeQuantizer<Bits>();

// What the loop takes from its source for a sample: the code, and the
// inverse quantizer's log level of that code.
struct Coded {
    int code;
    int32_t logLevel;
};

// The decoder's source: the received codes; the output is PCM.
template <int Bits>
struct CodesToLinear {
    const uint8_t* codes;
    int16_t* pcm;

    ADPCM_INLINE Coded Code(size_t n, int32_t /*se*/, int32_t /*y*/) const
    {
        const int code = codes[n] & ((1 << Bits) - 1);
        return Coded {code, kCodeRows<Bits>[static_cast<size_t>(code)].logLevel};
    }
    ADPCM_INLINE void Put(size_t n, int32_t sr, int /*code*/) const { pcm[n] = Wrap16(sr * 4); }

    // The codes are known ahead: the next zero prediction waits for them
    // and for dq only.
    static constexpr bool kCodesAhead = true;
};

// The encoder's source: 16-bit linear PCM, quantized against the estimate
// (QuantizeDifference with a table in place of the search); the output is
// the codes, one per byte.
template <int Bits>
struct LinearToCodes {
    const int16_t* pcm;
    uint8_t* codes;

    ADPCM_INLINE Coded Code(size_t n, int32_t se, int32_t y) const
    {
        const int16_t d = Wrap16((pcm[n] >> 2) - se);
        const int16_t dqm = Wrap16(d < 0 ? -d : d);
        const int32_t half = dqm >> 1;
        const int exp = BitLength(static_cast<uint32_t>(half < 0 ? 0 : half));
        const int32_t mant = ((dqm * 128) >> exp) & 0x7F;
        const int32_t dln = (exp << 7) + mant - (y >> 2);
        const QuantizerEntry& q = kQuantizer<Bits>[static_cast<size_t>(dln - kQuantizerLowest)];
        // The sign picks the code by a shift: no branch on the signal.
        return Coded {(q.codes >> ((d >> 12) & 8)) & 0xFF, q.logLevel};
    }
    ADPCM_INLINE void Put(size_t n, int32_t /*sr*/, int code) const { codes[n] = static_cast<uint8_t>(code); }

    // The code waits for the estimate: the next zero prediction is summed
    // for both signs it may have before it is known (see RunBlock).
    static constexpr bool kCodesAhead = false;
};

// Codes count samples on the record, which BlockLoopApplies accepts: the
// source gives each sample's code and takes its result.
template <int Bits, class Products, class Source>
ADPCM_INLINE void RunBlock(const Source& source, size_t count, AdpcmCoderState& s)
{
    constexpr int leak = Rate<Bits>::kZeroLeak;
    const CodeRow* const rows = kCodeRows<Bits>.data();

    int32_t sl = s.slowScale, yu = s.fastScale, ap = s.speed;
    int32_t dms = s.shortMean, dml = s.longMean;
    int32_t a1 = s.pole[0], a2 = s.pole[1];
    int32_t pk1 = s.signHistory[0], pk2 = s.signHistory[1];
    int32_t td = s.toneFlag;
    PackedParts sr1 = SplitPacked(s.reconHistory[0]), sr2 = SplitPacked(s.reconHistory[1]);
    // Lanes 0-5: zero[0..5] and diffHistory[0..5] (HistoryOf); lanes 6 and
    // 7 hold anything (they never count).
    __m128i zeros = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.zero));
    alignas(16) int16_t lanes[8] = {};
    for (int k = 0; k < 6; ++k)
        lanes[k] = HistoryOf(s.diffHistory[k]);
    __m128i history = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    int32_t y = CurrentStepSize(s);
    const __m128i allZeros = _mm_setr_epi16(-1, -1, -1, -1, -1, -1, 0, 0);
    const __m128i olderZeros = _mm_setr_epi16(0, -1, -1, -1, -1, -1, 0, 0);
    int32_t zeroSum = Products::Sum(zeros, history, allZeros);

    for (size_t n = 0; n < count; ++n) {
        // An encoder's code, and with it the zeros' adaptation, waits for
        // this sample's estimate. The next sample's five older zero
        // products (its zeros 1-5 against this sample's history 0-4) are
        // summed here for the three ways its zeros can move (up or down
        // for a positive or negative difference, or not at all for a zero
        // one), so that the code only selects; the newest product is taken
        // when dq is known.
        const __m128i leaked = _mm_sub_epi16(zeros, _mm_srai_epi16(zeros, leak));
        const __m128i shifted = _mm_slli_si128(history, 2);
        // The sign of each difference in the history, -1 for negative (a
        // negative one's packed form is below zero).
        const __m128i signs = _mm_srai_epi16(history, 15);
        const __m128i stepUp = _mm_sub_epi16(_mm_xor_si128(_mm_set1_epi16(128), signs), signs);  // positive dq
        int32_t olderIfUp = 0, olderIfDown = 0, olderIfStill = 0;
        if constexpr (!Source::kCodesAhead) {
            olderIfUp = Products::Sum(_mm_add_epi16(leaked, stepUp), shifted, olderZeros);
            olderIfDown = Products::Sum(_mm_sub_epi16(leaked, stepUp), shifted, olderZeros);
            olderIfStill = Products::Sum(leaked, shifted, olderZeros);
        }

        // Prediction. The zero products were summed while the last sample
        // finished.
        const int32_t poleSum = Product(SplitCoefficient(a2 >> 2), sr2) + Product(SplitCoefficient(a1 >> 2), sr1);
        const int32_t sez = Wrap16(zeroSum) >> 1;
        const int32_t se = Wrap16(zeroSum + poleSum) >> 1;

        const Coded coded = source.Code(n, se, y);
        const CodeRow& row = rows[coded.code];

        // Inverse quantizer and reconstruction.
        // With y <= 5120, dql is below 2048; a negative one (codes of a zero
        // difference) takes the last entry, as an unsigned minimum.
        const uint32_t dql = static_cast<uint32_t>(coded.logLevel + (y >> 2));
        const DequantizedParts& q = kDequantizedParts[dql < 2048u ? dql : 2048u];
        const int32_t dqs = Negated(q.magnitude & row.srMask, row.negative);
        const int32_t sr = Wrap16(se + dqs);
        const int32_t dqsez = Wrap16(dqs + sez);
        source.Put(n, sr, coded.code);

        // Scale factors.
        // (Within 16 bits for y <= 5120: no wrap.)
        const int32_t yuNew = Clamp(y + ((row.wi - y) >> 5), 544, 5120);
        const int32_t slNew = sl + yuNew + ((-sl) >> 6);

        // Transition: only while a tone is held.
        bool tr = false;
        if (td != 0) [[unlikely]] {
            const int32_t ylint = sl >> 15, ylfrac = (sl >> 10) & 31;
            const int32_t thr = ylint > 9 ? (31 << 10) : (32 + ylfrac) << ylint;
            tr = q.magnitude > ((thr + (thr >> 1)) >> 1);
        }

        // The means follow the codes alone. (A transition value is at most
        // 3584, so neither mean can leave 16 bits: each moves toward its
        // target and stops within one unit of it.)
        dms = dms + ((row.fi - dms) >> 5);
        dml = dml + ((row.fi * 4 - dml) >> 7);
        const int32_t spread = dms * 4 - dml;
        const bool busy = (y < 1536) | ((spread < 0 ? -spread : spread) >= (dml >> 3));

        // The zeros, from the code's sign against the history's.
        const __m128i codeSign = _mm_set1_epi16(row.negative);
        const __m128i step =
            _mm_and_si128(_mm_sub_epi16(_mm_xor_si128(stepUp, codeSign), codeSign), _mm_set1_epi16(row.moves));
        zeros = _mm_add_epi16(leaked, step);

        // The poles follow the sign of dqsez, which is ready with dq: they
        // are off the chain of sr. The tone flag they set feeds the next
        // scale factor through the speed; it is taken to stay as it was,
        // and a change (rare) corrects the speed.
        if (!tr) [[likely]] {
            const Poles p = AdaptPoles(a1, a2, dqsez, pk1, pk2);
            a1 = p.a1;
            a2 = p.a2;
            const int32_t tdNew = a2 < -11776;
            // (The flag is 0 or, held, at most 255: either way its negation
            // has bit 9 set exactly when it is held.)
            int32_t apNew = ap + (((512 & -(static_cast<int32_t>(busy) | td)) - ap) >> 4);
            // Assigned only on a change, so that in the common case the
            // flag's next use does not wait for the poles.
            if (tdNew != td) [[unlikely]] {
                apNew = ap + (((512 & MaskIf(busy | (tdNew != 0))) - ap) >> 4);
                td = tdNew;
            }
            ap = apNew;
        } else {
            a1 = a2 = 0;
            td = 0;
            ap = 256;
            zeros = _mm_setzero_si128();
        }
        y = StepSize(yuNew, slNew >> 6, ap);
        yu = yuNew;
        sl = slNew;

        // The next sample's zero prediction.
        history = _mm_insert_epi16(shifted, q.history | row.historySign, 0);
        if constexpr (Source::kCodesAhead) {
            zeroSum = Products::Sum(zeros, history, allZeros);
        } else {
            if (tr) [[unlikely]] {  // the zeros are cleared
                zeroSum = Products::Sum(zeros, history, allZeros);
            } else {
                // Selects by arithmetic: the code's sign and whether it moves
                // follow the signal, and a branch on them would mispredict.
                const int32_t moved = olderIfUp + ((olderIfDown - olderIfUp) & row.negative);
                const int32_t older = olderIfStill + ((moved - olderIfStill) & row.moves);
                const int32_t b0 = Wrap16(_mm_cvtsi128_si32(zeros));
                zeroSum = older + Product(SplitCoefficient(b0 >> 2), PackedParts {q.parts, row.negative});
            }
        }

        sr2 = sr1;
        sr1 = SplitSignal(sr);
        pk2 = pk1;
        pk1 = dqsez < 0;
    }

    s.slowScale = sl;
    s.fastScale = static_cast<int16_t>(yu);
    s.shortMean = static_cast<int16_t>(dms);
    s.longMean = static_cast<int16_t>(dml);
    s.speed = static_cast<int16_t>(ap);
    s.pole[0] = static_cast<int16_t>(a1);
    s.pole[1] = static_cast<int16_t>(a2);
    s.signHistory[0] = static_cast<int16_t>(pk1);
    s.signHistory[1] = static_cast<int16_t>(pk2);
    s.toneFlag = static_cast<uint8_t>(td);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), zeros);
    for (int k = 0; k < 6; ++k)
        s.zero[k] = lanes[k];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), history);
    for (int k = 0; k < 6; ++k)
        s.diffHistory[k] = PackedOf(lanes[k]);
    s.reconHistory[0] = static_cast<int16_t>(JoinPacked(sr1));
    s.reconHistory[1] = static_cast<int16_t>(JoinPacked(sr2));
}

template <int Bits, class Products = LaneProducts>
ADPCM_INLINE void DecodeBlock(const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& s)
{
    RunBlock<Bits, Products>(CodesToLinear<Bits> {codes, pcm}, count, s);
}

template <int Bits, class Products = LaneProducts>
ADPCM_INLINE void EncodeBlock(const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& s)
{
    RunBlock<Bits, Products>(LinearToCodes<Bits> {pcm, codes}, count, s);
}

}  // namespace adpcm_kernel
