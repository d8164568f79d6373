// Inline arithmetic of the ADPCM coder, shared by the public entry points in
// adpcm_coder.cpp and the block decoder. Not part of the codec's interface.
//
// Decoding is serial (each sample's state depends on the last), so what
// counts is the length of one sample's dependency chain and the absence of
// mispredicted branches: data-dependent choices are written as selects, the
// per-code values come from one table row, and bit lengths from the
// processor's bit scan.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/adpcm_coder.h"
#include "codec/adpcm_tables.h"

namespace adpcm_kernel {

constexpr int16_t Wrap16(int32_t v) { return static_cast<int16_t>(v); }

// Forces inlining of the per-sample steps into the decode loops, where the
// compiler's size heuristics would otherwise keep them as calls.
#if defined(__GNUC__)
#define ADPCM_INLINE inline __attribute__((always_inline))
#define ADPCM_NOINLINE __attribute__((noinline))
#else
#define ADPCM_INLINE inline
#define ADPCM_NOINLINE
#endif

// (lo <= hi; written as a minimum of a maximum, which compilers emit as
// selects rather than branches.)
ADPCM_INLINE int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// All-ones when the condition holds, else 0: for selects that must not
// become branches, as their conditions follow the signal.
ADPCM_INLINE int32_t MaskIf(bool condition) { return -static_cast<int32_t>(condition); }

// -1 for a negative value, else 0.
ADPCM_INLINE int32_t SignMask(int32_t v) { return v >> 31; }

// v, or -v when mask is -1 (mask 0 or -1); wraps rather than overflows.
ADPCM_INLINE int32_t Negated(int32_t v, int32_t mask)
{
    const uint32_t m = static_cast<uint32_t>(mask);
    return static_cast<int32_t>((static_cast<uint32_t>(v) ^ m) - m);
}

// Bit length of a magnitude below 32768 (the count of the powers of two
// 1 ... 16384 that are not greater than it). The scan runs on 2m + 1, which
// is never zero, so it needs no test for m = 0.
// (The bit scan's index of the top bit is the bit length; written so, the
// compiler emits the scan alone.)
ADPCM_INLINE constexpr int BitLength(uint32_t magnitude)
{
#if defined(__GNUC__)
    return 31 ^ __builtin_clz(2 * magnitude + 1);
#else
    return std::bit_width(2 * magnitude + 1) - 1;
#endif
}

// Packed floating form of a quantity given by its magnitude (0 ... 32767) and
// sign: exponent in bits 6-9, six leading bits of the magnitude in bits 0-5,
// 0x20 for a zero magnitude, minus 0x400 when negative. A non-zero
// normalised mantissa has bit 5 set already, so setting it gives 0x20 for
// zero without a test.
ADPCM_INLINE constexpr int16_t Pack(uint32_t magnitude, bool negative)
{
    const int e = BitLength(magnitude);
    const int32_t packed = ((e << 6) + static_cast<int32_t>((magnitude << 6) >> e)) | 0x20;
    return Wrap16(packed - (static_cast<int32_t>(negative) << 10));
}

// Packed form of a sign-magnitude quantized difference.
ADPCM_INLINE int16_t PackDifference(int16_t dq) { return Pack(static_cast<uint32_t>(dq & 0x7FFF), dq < 0); }

// Packed form of a reconstructed signal. |sr| of -32768 drops to 0 in 15
// bits, which packs it as a negative zero.
ADPCM_INLINE int16_t PackSignal(int16_t sr) { return Pack(static_cast<uint32_t>(sr < 0 ? -sr : sr) & 0x7FFF, sr < 0); }

// an: quarter coefficient (a 16-bit coefficient >> 2), -8192 ... 8191.
// srn: packed floating value.
ADPCM_INLINE int32_t FloatMultiply(int32_t an, int32_t srn)
{
    // For an > 0 the mask changes nothing (an < 8192); for an <= 0 it is the
    // format's (-an) AND 0x1FFF, which takes -8192 to 0.
    const uint32_t anMag = static_cast<uint32_t>(Negated(an, SignMask(an))) & 0x1FFF;
    const int anLen = BitLength(anMag);  // anExp = anLen - 6
    // Six leading bits; bit 5 set by hand gives the mantissa 32 of a zero.
    const uint32_t anMant = ((anMag << 6) >> anLen) | 32;
    const uint32_t wMant = (anMant * static_cast<uint32_t>(srn & 63) + 48) >> 4;
    // wExp = anExp + srnExp - 13. Shifting left by wExp + 8 and back by 8
    // gives both the left shift (wExp >= 0) and the truncating right shift
    // (wExp < 0); below wExp = -8 the 8-bit wMant vanishes either way.
    const int shift = anLen + ((srn >> 6) & 15) - 11;
    const int32_t mag = static_cast<int32_t>(((wMant << (shift < 0 ? 0 : shift)) >> 8) & 0x7FFF);
    return Negated(mag, SignMask(an ^ srn));
}

ADPCM_INLINE int32_t ZeroPrediction(const AdpcmCoderState& s)
{
    int32_t sum = 0;
#if defined(__GNUC__)
#pragma GCC unroll 6
#endif
    for (int k = 0; k < 6; ++k)
        sum += FloatMultiply(s.zero[k] >> 2, s.diffHistory[k]);
    return sum;
}

ADPCM_INLINE int32_t PolePrediction(const AdpcmCoderState& s)
{
    return FloatMultiply(s.pole[1] >> 2, s.reconHistory[1]) + FloatMultiply(s.pole[0] >> 2, s.reconHistory[0]);
}

struct PredictionSums {
    int32_t zero;  // ZeroPrediction
    int32_t pole;  // PolePrediction
};

ADPCM_INLINE PredictionSums Predictions(const AdpcmCoderState& s)
{
    return PredictionSums {ZeroPrediction(s), PolePrediction(s)};
}

template <class State>
ADPCM_INLINE int16_t CurrentStepSize(const State& s)
{
    const int32_t yl = s.slowScale >> 6;
    const int32_t product = (s.fastScale - yl) * (s.speed >> 2);
    // A negative product is rounded toward zero.
    const int32_t mixed = yl + ((product + (product < 0 ? 63 : 0)) >> 6);
    return s.speed >= 256 ? s.fastScale : Wrap16(mixed);
}

ADPCM_INLINE int LevelIndex(int32_t value, const int16_t* table, int count)
{
    int k = 0;
    while (k < count && table[k] <= value)
        ++k;
    return k;
}

// Index of the first entry greater than or equal to value, or count: the
// G.711 segment of a magnitude.
ADPCM_INLINE int SegmentIndex(int32_t value, const int16_t* table, int count)
{
    int k = 0;
    while (k < count && table[k] < value)
        ++k;
    return k;
}

// LevelIndex for an ascending table, such as the rates' decision levels:
// counting the levels not greater than the value finds the same position
// without a branch per level.
ADPCM_INLINE constexpr int AscendingLevelIndex(int32_t value, const int16_t* table, int count)
{
    int k = 0;
    for (int j = 0; j < count; ++j)
        k += table[j] <= value;
    return k;
}

// Code for difference d at scale y. The bit length of dqm >> 1 is 0 when
// dqm wrapped to -32768 (|d| = 32768), as it is for any value below 1.
// kAscending: the table is known to ascend (see AscendingLevelIndex).
template <bool kAscending = false>
ADPCM_INLINE int QuantizeDifference(int16_t d, int16_t y, const int16_t* table, int count)
{
    const int16_t dqm = Wrap16(d < 0 ? -d : d);
    const int32_t half = dqm >> 1;
    const int exp = BitLength(static_cast<uint32_t>(half < 0 ? 0 : half));
    const int32_t mant = ((dqm * 128) >> exp) & 0x7F;
    const int16_t dln = Wrap16((exp << 7) + mant - (y >> 2));
    const int k = kAscending ? AscendingLevelIndex(dln, table, count) : LevelIndex(dln, table, count);
    if (d < 0)
        return 2 * count + 1 - k;
    return k == 0 ? 2 * count + 1 : k;
}

// The inverse quantizer's magnitude for a normalised log level dql, and
// the packed floating form of that magnitude (without sign).
struct Dequantized {
    int16_t magnitude;
    int16_t packed;
};

// One entry for each dql >= 0 by its low 11 bits, which are all that the
// inverse quantizer reads (exponent and fraction), and a last one for every
// dql < 0, whose magnitude is zero. (dqt << 8) >> (15 - dex) is the
// format's (dqt << 7) >> (14 - dex) for every dex up to 14, and stays a
// defined shift for dex 15, which no scale factor of the coder reaches.
constexpr std::array<Dequantized, 2049> MakeDequantizedTable()
{
    std::array<Dequantized, 2049> table {};
    for (int32_t dql = 0; dql < 2048; ++dql) {
        const int dex = dql >> 7;
        const int32_t dqt = 128 + (dql & 127);
        const int16_t magnitude = Wrap16((dqt << 8) >> (15 - dex));
        table[static_cast<size_t>(dql)] = {magnitude, Pack(static_cast<uint32_t>(magnitude & 0x7FFF), false)};
    }
    table[2048] = {0, Pack(0, false)};
    return table;
}

inline constexpr std::array<Dequantized, 2049> kDequantized = MakeDequantizedTable();

ADPCM_INLINE const Dequantized& Dequantize(int16_t dqln, int16_t y)
{
    const int16_t dql = Wrap16(dqln + (y >> 2));
    return kDequantized[dql < 0 ? 2048 : static_cast<size_t>(dql & 0x7FF)];
}

// Sign-magnitude dq from a log level: bit 15 set when negative.
ADPCM_INLINE int16_t SignedDifference(const Dequantized& q, bool negative)
{
    return Wrap16(q.magnitude - (static_cast<int32_t>(negative) << 15));
}

ADPCM_INLINE int16_t DequantizeDifference(bool negative, int16_t dqln, int16_t y)
{
    return SignedDifference(Dequantize(dqln, y), negative);
}

// The zero coefficients and the histories of the record: on a transition
// the zeros are cleared, otherwise each leaks and then moves by 128 toward
// agreement of its difference's sign with dq's, unless dq is zero. Then
// both histories take their newest entry.
ADPCM_INLINE void AdaptZerosAndHistories(AdpcmCoderState& s, int zeroLeak, bool tr, int16_t dq, int16_t dqPacked,
                                         int16_t sr)
{
    const int32_t mag = dq & 0x7FFF;
    if (tr) {
        for (int16_t& b : s.zero)
            b = 0;
    } else {
        const int32_t moves = MaskIf(mag != 0);
#if defined(__GNUC__)
#pragma GCC unroll 6
#endif
        for (int k = 0; k < 6; ++k) {
            const int32_t step = ((((dq ^ s.diffHistory[k]) >> 31) | 1) * 128) & moves;
            s.zero[k] = Wrap16(s.zero[k] - (s.zero[k] >> zeroLeak) + step);
        }
    }

    int16_t* const dh = s.diffHistory;
    dh[5] = dh[4];
    dh[4] = dh[3];
    dh[3] = dh[2];
    dh[2] = dh[1];
    dh[1] = dh[0];
    dh[0] = dqPacked;

    s.reconHistory[1] = s.reconHistory[0];
    s.reconHistory[0] = PackSignal(sr);
}

// One sample's adaptation. State is the coder record or a decoder's working
// copy of it (see the vector kernel); both name their scalar fields alike
// and provide AdaptZerosAndHistories. dqPacked is PackDifference(dq), which
// the decoders take from the inverse quantizer's table; zeroLeak is the
// rate's (Rate<Bits>::kZeroLeak).
template <class State>
ADPCM_INLINE void AdaptState(int zeroLeak, int16_t y, int32_t wi, int16_t fi, int16_t dq, int16_t dqPacked, int16_t sr,
                             int16_t dqsez, State& s)
{
    const int32_t pk0 = dqsez < 0 ? 1 : 0;
    const int32_t mag = dq & 0x7FFF;

    // Transition: a large difference while a tone is held.
    const int32_t ylint = s.slowScale >> 15;
    const int32_t ylfrac = (s.slowScale >> 10) & 31;
    const int32_t thr = ylint > 9 ? (31 << 10) : (32 + ylfrac) << ylint;
    const bool tr = s.toneFlag != 0 && mag > ((thr + (thr >> 1)) >> 1);

    // Scale factors.
    const int32_t yu = Clamp(Wrap16(y + ((wi - y) >> 5)), 544, 5120);
    s.fastScale = static_cast<int16_t>(yu);
    s.slowScale = s.slowScale + yu + ((-s.slowScale) >> 6);

    int32_t a2p = 0;
    if (tr) {  // rare: only on a transition out of a tone
        s.pole[0] = s.pole[1] = 0;
    } else {
        const int32_t pks1 = pk0 ^ s.signHistory[0];
        const int32_t a1 = s.pole[0];
        a2p = s.pole[1] - (s.pole[1] >> 7);
        int32_t a1p = a1 - (a1 >> 8);
        if (dqsez != 0) {
            // fa1 beyond +-8191 adds -256 or 255, which is fa1 >> 5 limited.
            const int32_t fa1 = Negated(a1, pks1 - 1);  // a1 when pks1 = 1, else -a1
            a2p += Clamp(fa1 >> 5, -256, 255);
            // Moving by 128 and limiting to +-12288 gives the format's bounds
            // -12160 / 12416 (signs differ) and -12416 / 12160 (signs agree).
            a2p = Clamp(a2p + 128 - ((pk0 ^ s.signHistory[1]) << 8), -12288, 12288);
            a1p += 192 - 384 * pks1;
        }
        const int32_t lim = 15360 - a2p;
        s.pole[1] = Wrap16(a2p);
        s.pole[0] = Wrap16(Clamp(a1p, -lim, lim));
    }
    AdaptZerosAndHistories(s, zeroLeak, tr, dq, dqPacked, sr);

    s.signHistory[1] = s.signHistory[0];
    s.signHistory[0] = static_cast<int16_t>(pk0);

    s.toneFlag = static_cast<uint8_t>(!tr & (a2p < -11776));

    s.shortMean = Wrap16(s.shortMean + ((fi - s.shortMean) >> 5));
    s.longMean = Wrap16(s.longMean + ((fi * 4 - s.longMean) >> 7));

    const int32_t spread = s.shortMean * 4 - s.longMean;
    const bool fast = (y < 1536) | (s.toneFlag != 0) | ((spread < 0 ? -spread : spread) >= (s.longMean >> 3));
    const int32_t speed = s.speed + (((512 & MaskIf(fast)) - s.speed) >> 4);
    s.speed = static_cast<int16_t>(tr ? 256 : speed);
}

// ---- per-rate parameters ------------------------------------------------------

// What a received code contributes: its inverse-quantizer log level, the
// scale-factor multiplier in unit 2^-9 and the transition value.
struct CodeStep {
    int32_t wi;
    int16_t logLevel;
    int16_t fi;
};

template <size_t N>
constexpr std::array<CodeStep, N> MakeSteps(const std::array<int16_t, N>& logLevels, const std::array<int16_t, N>& w,
                                            int wShift, const std::array<int16_t, N>& f)
{
    std::array<CodeStep, N> steps {};
    for (size_t c = 0; c < N; ++c)
        steps[c] = CodeStep {w[c] * (1 << wShift), logLevels[c], f[c]};
    return steps;
}

// A rate's tables, one specialisation for each code width of the rate
// table (codec/adpcm_rates.h): kSign the code's sign bit, kLevels the
// decision levels (kSign - 1), kSrMask the magnitude bits of a negative
// difference that reach the signal, kZeroLeak the zero coefficients' leak
// (a shift), kSteps the inverse quantizer's step of each code.
template <int Bits>
struct Rate;

template <>
struct Rate<3> {
    static constexpr int kBits = 3, kSign = 4, kLevels = 3, kSrMask = 0x3FFF, kZeroLeak = 8;
    static constexpr const int16_t* Levels() { return adpcm_tables::kDecisionLevels24.data(); }
    static constexpr std::array<CodeStep, 8> kSteps =
        MakeSteps(adpcm_tables::kLogLevels24, adpcm_tables::kScaleMultipliers24, 0, adpcm_tables::kTransitionValues24);
};

template <>
struct Rate<4> {
    static constexpr int kBits = 4, kSign = 8, kLevels = 7, kSrMask = 0x3FFF, kZeroLeak = 8;
    static constexpr const int16_t* Levels() { return adpcm_tables::kDecisionLevels32.data(); }
    static constexpr std::array<CodeStep, 16> kSteps =
        MakeSteps(adpcm_tables::kLogLevels32, adpcm_tables::kScaleMultipliers32, 5, adpcm_tables::kTransitionValues32);
};

template <>
struct Rate<5> {
    static constexpr int kBits = 5, kSign = 16, kLevels = 15, kSrMask = 0x7FFF, kZeroLeak = 9;
    static constexpr const int16_t* Levels() { return adpcm_tables::kDecisionLevels40.data(); }
    static constexpr std::array<CodeStep, 32> kSteps =
        MakeSteps(adpcm_tables::kLogLevels40, adpcm_tables::kScaleMultipliers40, 0, adpcm_tables::kTransitionValues40);
};

// ---- one sample -----------------------------------------------------------------

// The estimates a sample is coded against, taken before the state adapts.
struct Estimate {
    int16_t sez;  // half the zero-section prediction
    int16_t se;   // signal estimate
    int16_t y;    // quantizer scale factor
};

template <class State>
ADPCM_INLINE Estimate Predict(const State& s)
{
    const PredictionSums p = Predictions(s);
    const int16_t sezi = Wrap16(p.zero);
    const int16_t sum = Wrap16(sezi + p.pole);
    return Estimate {static_cast<int16_t>(sezi >> 1), static_cast<int16_t>(sum >> 1), CurrentStepSize(s)};
}

// Reconstructs the signal for code i (already masked to the width), adapts
// the state and returns sr.
template <int Bits, class State>
ADPCM_INLINE int16_t Reconstruct(int i, const Estimate& e, State& s)
{
    using R = Rate<Bits>;
    const CodeStep& step = R::kSteps[i];
    const Dequantized& q = Dequantize(step.logLevel, e.y);
    const int16_t dq = SignedDifference(q, (i & R::kSign) != 0);
    const int16_t dqPacked = Wrap16(q.packed - (dq < 0 ? 0x400 : 0));  // PackDifference(dq)
    // se + dq, or se minus the masked magnitude when dq is negative.
    const int32_t negative = SignMask(dq);
    const int16_t sr = Wrap16(e.se + Negated(dq & (R::kSrMask | ~negative), negative));
    const int16_t dqsez = Wrap16(sr + e.sez - e.se);
    AdaptState(R::kZeroLeak, e.y, step.wi, step.fi, dq, dqPacked, sr, dqsez, s);
    return sr;
}

template <int Bits, class State>
ADPCM_INLINE int16_t DecodeSample(int32_t code, State& s)
{
    const Estimate e = Predict(s);
    return Reconstruct<Bits>(code & ((1 << Bits) - 1), e, s);
}

// The block decoder's loop on a working state: count codes to linear PCM,
// each sample's low 16 bits.
template <int Bits, class State>
ADPCM_INLINE void DecodeRun(const uint8_t* codes, size_t count, int16_t* pcm, State& s)
{
    for (size_t n = 0; n < count; ++n)
        pcm[n] = Wrap16(DecodeSample<Bits>(codes[n], s) * 4);
}

}  // namespace adpcm_kernel
