// Inline arithmetic of the ADPCM coder, shared by the public entry points in
// adpcm_coder.cpp and the block decoder. Not part of the codec's interface.
//
// Decoding is serial (each sample's state depends on the last), so what
// counts is the length of one sample's dependency chain and the absence of
// mispredicted branches: data-dependent choices are written as selects, the
// per-code values come from one table row, and bit lengths from the
// processor's bit scan.
#pragma once

#include <bit>
#include <cstdint>

#include "codec/adpcm_coder.h"
#include "codec/adpcm_tables.h"

namespace adpcm_kernel {

inline int16_t Wrap16(int32_t v) { return static_cast<int16_t>(v); }

// Bit length of a magnitude below 32768 (the count of the powers of two
// 1 ... 16384 that are not greater than it).
inline int BitLength(uint32_t magnitude) { return std::bit_width(magnitude); }

// Packed floating form of a quantity given by its magnitude (0 ... 32767) and
// sign: exponent in bits 6-9, six leading bits of the magnitude in bits 0-5,
// 0x20 for a zero magnitude, minus 0x400 when negative.
inline int16_t Pack(uint32_t magnitude, bool negative) {
  const int e = BitLength(magnitude);
  const int32_t normal = (e << 6) + static_cast<int32_t>((magnitude << 6) >> e);
  const int32_t packed = (magnitude == 0 ? 0x20 : normal) - (negative ? 0x400 : 0);
  return Wrap16(packed);
}

// an: quarter coefficient, |an| < 32768. srn: packed floating value.
inline int32_t FloatMultiply(int32_t an, int32_t srn) {
  const uint32_t anMag = an > 0 ? static_cast<uint32_t>(an) : static_cast<uint32_t>(-an) & 0x1FFF;
  const int anLen = BitLength(anMag);  // anExp = anLen - 6
  const uint32_t anMant = anMag == 0 ? 32u : (anMag << 6) >> anLen;
  const uint32_t wMant = (anMant * static_cast<uint32_t>(srn & 63) + 48) >> 4;
  // wExp = anExp + srnExp - 13. Shifting left by wExp + 8 and back by 8
  // gives both the left shift (wExp >= 0) and the truncating right shift
  // (wExp < 0); below wExp = -8 the 8-bit wMant vanishes either way.
  const int shift = anLen + ((srn >> 6) & 15) - 11;
  const int32_t mag = static_cast<int32_t>(((wMant << (shift < 0 ? 0 : shift)) >> 8) & 0x7FFF);
  return (an ^ srn) < 0 ? -mag : mag;
}

inline int32_t ZeroPrediction(const AdpcmCoderState& s) {
  int32_t sum = 0;
  for (int k = 0; k < 6; ++k) sum += FloatMultiply(s.zero[k] >> 2, s.diffHistory[k]);
  return sum;
}

inline int32_t PolePrediction(const AdpcmCoderState& s) {
  return FloatMultiply(s.pole[1] >> 2, s.reconHistory[1]) +
         FloatMultiply(s.pole[0] >> 2, s.reconHistory[0]);
}

inline int16_t CurrentStepSize(const AdpcmCoderState& s) {
  const int32_t yl = s.slowScale >> 6;
  const int32_t product = (s.fastScale - yl) * (s.speed >> 2);
  // A negative product is rounded toward zero.
  const int32_t mixed = yl + ((product + (product < 0 ? 63 : 0)) >> 6);
  return s.speed >= 256 ? s.fastScale : Wrap16(mixed);
}

inline int LevelIndex(int32_t value, const int16_t* table, int count) {
  int k = 0;
  while (k < count && table[k] <= value) ++k;
  return k;
}

// Code for difference d at scale y. The bit length of dqm >> 1 is 0 when
// dqm wrapped to -32768 (|d| = 32768), as it is for any value below 1.
inline int QuantizeDifference(int16_t d, int16_t y, const int16_t* table, int count) {
  const int16_t dqm = Wrap16(d < 0 ? -d : d);
  const int32_t half = dqm >> 1;
  const int exp = half <= 0 ? 0 : BitLength(static_cast<uint32_t>(half));
  const int32_t mant = ((dqm * 128) >> exp) & 0x7F;
  const int16_t dln = Wrap16((exp << 7) + mant - (y >> 2));
  const int k = LevelIndex(dln, table, count);
  if (d < 0) return 2 * count + 1 - k;
  return k == 0 ? 2 * count + 1 : k;
}

// Sign-magnitude dq from a log level. (dqt << 8) >> (15 - dex) is the
// documented (dqt << 7) >> (14 - dex) for every dex up to 14, and stays a
// defined shift for dex 15, which no scale factor of the coder reaches.
inline int16_t DequantizeDifference(bool negative, int16_t dqln, int16_t y) {
  const int16_t dql = Wrap16(dqln + (y >> 2));
  const int dex = (dql >> 7) & 15;
  const int32_t dqt = 128 + (dql & 127);
  const int32_t mag = dql < 0 ? 0 : Wrap16((dqt << 8) >> (15 - dex));
  return Wrap16(negative ? mag - 32768 : mag);
}

inline void AdaptState(int codeBits, int16_t y, int32_t wi, int16_t fi, int16_t dq, int16_t sr,
                       int16_t dqsez, AdpcmCoderState& s) {
  const int pk0 = dqsez < 0 ? 1 : 0;
  const int32_t mag = dq & 0x7FFF;

  // Transition: a large difference while a tone is held.
  const int32_t ylint = s.slowScale >> 15;
  const int32_t ylfrac = (s.slowScale >> 10) & 31;
  const int32_t thr = ylint > 9 ? (31 << 10) : (32 + ylfrac) << ylint;
  const bool tr = s.toneFlag != 0 && mag > ((thr + (thr >> 1)) >> 1);

  // Scale factors.
  int32_t yu = Wrap16(y + ((wi - y) >> 5));
  yu = yu < 544 ? 544 : (yu > 5120 ? 5120 : yu);
  s.fastScale = static_cast<int16_t>(yu);
  s.slowScale = s.slowScale + yu + ((-s.slowScale) >> 6);

  int32_t a2p = 0;
  if (tr) {
    s.pole[0] = s.pole[1] = 0;
    for (int16_t& b : s.zero) b = 0;
  } else {
    const int pks1 = pk0 ^ s.signHistory[0];
    const int32_t a1 = s.pole[0];
    a2p = s.pole[1] - (s.pole[1] >> 7);
    int32_t a1p = a1 - (a1 >> 8);
    if (dqsez != 0) {
      const int32_t fa1 = pks1 ? a1 : -a1;
      a2p += fa1 < -8191 ? -256 : (fa1 > 8191 ? 255 : fa1 >> 5);
      if (pk0 ^ s.signHistory[1]) {
        a2p = a2p <= -12160 ? -12288 : (a2p >= 12416 ? 12288 : a2p - 128);
      } else {
        a2p = a2p <= -12416 ? -12288 : (a2p >= 12160 ? 12288 : a2p + 128);
      }
      a1p += pks1 ? -192 : 192;
    }
    const int32_t lim = 15360 - a2p;
    a1p = a1p < -lim ? -lim : (a1p > lim ? lim : a1p);
    s.pole[1] = Wrap16(a2p);
    s.pole[0] = Wrap16(a1p);

    const int leak = codeBits == 5 ? 9 : 8;
    for (int k = 0; k < 6; ++k) {
      int32_t b = s.zero[k] - (s.zero[k] >> leak);
      if (mag != 0) b += (dq ^ s.diffHistory[k]) >= 0 ? 128 : -128;
      s.zero[k] = Wrap16(b);
    }
  }

  for (int k = 5; k > 0; --k) s.diffHistory[k] = s.diffHistory[k - 1];
  s.diffHistory[0] = Pack(static_cast<uint32_t>(mag), dq < 0);

  s.reconHistory[1] = s.reconHistory[0];
  // |sr| of -32768 drops to 0 in 15 bits, which packs it as a negative zero.
  s.reconHistory[0] = Pack(static_cast<uint32_t>(sr < 0 ? -sr : sr) & 0x7FFF, sr < 0);

  s.signHistory[1] = s.signHistory[0];
  s.signHistory[0] = static_cast<int16_t>(pk0);

  s.toneFlag = (!tr && a2p < -11776) ? 1 : 0;

  s.shortMean = Wrap16(s.shortMean + ((fi - s.shortMean) >> 5));
  s.longMean = Wrap16(s.longMean + ((fi * 4 - s.longMean) >> 7));

  if (tr) {
    s.speed = 256;
  } else {
    const int32_t spread = s.shortMean * 4 - s.longMean;
    const bool fast = y < 1536 || s.toneFlag != 0 ||
                      (spread < 0 ? -spread : spread) >= (s.longMean >> 3);
    s.speed = Wrap16(s.speed + ((fast ? 512 - s.speed : -s.speed) >> 4));
  }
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
constexpr std::array<CodeStep, N> MakeSteps(const std::array<int16_t, N>& logLevels,
                                            const std::array<int16_t, N>& w, int wShift,
                                            const std::array<int16_t, N>& f) {
  std::array<CodeStep, N> steps{};
  for (size_t c = 0; c < N; ++c) steps[c] = CodeStep{w[c] * (1 << wShift), logLevels[c], f[c]};
  return steps;
}

template <int Bits>
struct Rate;

template <>
struct Rate<4> {
  static constexpr int kBits = 4, kSign = 8, kLevels = 7, kSrMask = 0x3FFF;
  static constexpr const int16_t* Levels() { return adpcm_tables::kDecisionLevels32.data(); }
  static constexpr std::array<CodeStep, 16> kSteps =
      MakeSteps(adpcm_tables::kLogLevels32, adpcm_tables::kScaleMultipliers32, 5,
                adpcm_tables::kTransitionValues32);
};

template <>
struct Rate<3> {
  static constexpr int kBits = 3, kSign = 4, kLevels = 3, kSrMask = 0x3FFF;
  static constexpr const int16_t* Levels() { return adpcm_tables::kDecisionLevels24.data(); }
  static constexpr std::array<CodeStep, 8> kSteps =
      MakeSteps(adpcm_tables::kLogLevels24, adpcm_tables::kScaleMultipliers24, 0,
                adpcm_tables::kTransitionValues24);
};

template <>
struct Rate<5> {
  static constexpr int kBits = 5, kSign = 16, kLevels = 15, kSrMask = 0x7FFF;
  static constexpr const int16_t* Levels() { return adpcm_tables::kDecisionLevels40.data(); }
  static constexpr std::array<CodeStep, 32> kSteps =
      MakeSteps(adpcm_tables::kLogLevels40, adpcm_tables::kScaleMultipliers40, 0,
                adpcm_tables::kTransitionValues40);
};

// ---- one sample -----------------------------------------------------------------

// The estimates a sample is coded against, taken before the state adapts.
struct Estimate {
  int16_t sez;  // half the zero-section prediction
  int16_t se;   // signal estimate
  int16_t y;    // quantizer scale factor
};

inline Estimate Predict(const AdpcmCoderState& s) {
  const int16_t sezi = Wrap16(ZeroPrediction(s));
  const int16_t sum = Wrap16(sezi + PolePrediction(s));
  return Estimate{static_cast<int16_t>(sezi >> 1), static_cast<int16_t>(sum >> 1),
                  CurrentStepSize(s)};
}

// Reconstructs the signal for code i (already masked to the width), adapts
// the state and returns sr.
template <int Bits>
inline int16_t Reconstruct(int i, const Estimate& e, AdpcmCoderState& s) {
  using R = Rate<Bits>;
  const CodeStep& step = R::kSteps[i];
  const int16_t dq = DequantizeDifference((i & R::kSign) != 0, step.logLevel, e.y);
  const int16_t sr = Wrap16(dq < 0 ? e.se - (dq & R::kSrMask) : e.se + dq);
  const int16_t dqsez = Wrap16(sr + e.sez - e.se);
  AdaptState(R::kBits, e.y, step.wi, step.fi, dq, sr, dqsez, s);
  return sr;
}

template <int Bits>
inline int16_t DecodeSample(int32_t code, AdpcmCoderState& s) {
  const Estimate e = Predict(s);
  return Reconstruct<Bits>(code & ((1 << Bits) - 1), e, s);
}

}  // namespace adpcm_kernel
