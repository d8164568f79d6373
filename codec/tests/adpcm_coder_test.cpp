/*
 * Checks the ADPCM coder at three levels: the kernel's arithmetic with hand-worked numbers, the
 * per-sample coders of each rate, and the block coders. The per-sample coders serve as the
 * reference: a block test runs the same input through both from equal states, then compares the
 * output and the final state. Nearly all cases begin at Reset(), because a result depends on the
 * state as much as on the input. A coder advances the state it is given, so two paths under
 * comparison need a state each, and a state that is reused carries its adaptation into the next
 * call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/adpcm_coder.h"
#include "codec/adpcm_tables.h"
#include "codec/tests/coder_test_util.h"
#include "testsupport/test_signal.h"

namespace {

using codec_test::kRates;
using codec_test::RateUnderTest;
using codec_test::SameState;
using qbxtest::LoudnessSweep;

// Returns a fresh state by value, so each caller owns its copy. A field that ResetState left alone
// would keep the fill pattern, 0x5A5A in a 16-bit field, and fail the tests that expect reset
// values.
AdpcmCoderState Reset()
{
    AdpcmCoderState s;
    std::memset(&s, 0x5A, sizeof s);  // ResetState must set every field
    AdpcmCoder::ResetState(s);
    return s;
}

// ---- core operations ------------------------------------------------------------

TEST(AdpcmCore, ResetStateValues)
{
    const AdpcmCoderState s = Reset();
    // The slow scale carries six more fraction bits than the fast one: 34816 is 544 << 6. Both
    // scales therefore start at the same step size, and the mix of the two is 544 whatever the
    // speed is.
    EXPECT_EQ(s.slowScale, 34816);
    EXPECT_EQ(s.fastScale, 544);
    EXPECT_EQ(s.shortMean, 0);
    EXPECT_EQ(s.longMean, 0);
    EXPECT_EQ(s.speed, 0);
    EXPECT_EQ(s.toneFlag, 0);
    for (int16_t v : s.pole)
        EXPECT_EQ(v, 0);
    for (int16_t v : s.zero)
        EXPECT_EQ(v, 0);
    for (int16_t v : s.signHistory)
        EXPECT_EQ(v, 0);
    // The history entries are small floats, with a four-bit exponent above a six-bit mantissa
    // whose leading one is at bit 5. Zero is therefore held as exponent 0 and mantissa 32, not as
    // 0.
    for (int16_t v : s.diffHistory)
        EXPECT_EQ(v, 32);
    for (int16_t v : s.reconHistory)
        EXPECT_EQ(v, 32);
    EXPECT_EQ(adpcm_kernel::CurrentStepSize(s), 544);
    // Each product here is coefficient 0 times history 32. The mantissa product is (32 * 32 + 48)
    // >> 4 = 67, but its exponent is 0 - 6 + 0 - 13 = -19, so the right shift leaves 0 and both
    // sums are 0.
    EXPECT_EQ(adpcm_kernel::ZeroPrediction(s), 0);
    EXPECT_EQ(adpcm_kernel::PolePrediction(s), 0);
}

TEST(AdpcmCore, FloatMultiply)
{
    // The magnitude of a product is cut to 15 bits, which the second case shows: 8191 has bit
    // length 13 and mantissa 63, so (63 * 63 + 48) >> 4 = 251 is shifted left by 13 + 15 - 19 = 9
    // to 128512, whose low 15 bits are 30208. In the third case (32 * 63 + 48) >> 4 = 129 is
    // shifted right by 4 to 8, and the sign is applied afterwards.
    struct {
        int32_t an;
        int16_t srn;
        int32_t product;
    } const cases[] = {
        {0, 32, 0},
        {8191, 0x3FF, 30208},
        {-8192, 0x3FF, -8},            // magnitude masks to 0, which takes mantissa 32
        {0, -992, 0},                  // packed negative zero
        {1024, 0x20, 0},               // tiny value: wExp far below zero
        {4096, (10 << 6) | 32, 1072},  // (32 * 32 + 48) >> 4 = 67, shifted left by 4
        {-4096, (10 << 6) | 32, -1072},
        {4096, ((10 << 6) | 32) - 1024, -1072},
        {-4096, ((10 << 6) | 32) - 1024, 1072},
        {100, (15 << 6) | 63, 1592},  // (50 * 63 + 48) >> 4 = 199, shifted left by 3
    };
    for (const auto& c : cases) {
        EXPECT_EQ(adpcm_kernel::FloatMultiply(c.an, c.srn), c.product) << c.an << " x " << c.srn;
    }
}

// The step size is the slow scale plus a share al / 64 of the distance to the fast scale, where al
// is speed >> 2. Speed 0 gives the slow scale alone and speed 256 the fast scale alone. The
// division has to truncate toward zero on both sides, so the cases take a fast scale above and
// below the slow one.
TEST(AdpcmCore, StepSizeMixesFastAndSlowScale)
{
    AdpcmCoderState s = Reset();
    s.fastScale = 1000;
    s.slowScale = 544 << 6;
    // 456 * 32 / 64 = 228, so the step size is 772. With the fast scale at 100 below, 444 * 32 /
    // 64 = 222 is taken off and 322 remains.
    s.speed = 128;  // al = 32: half way, truncated
    EXPECT_EQ(adpcm_kernel::CurrentStepSize(s), 544 + ((456 * 32) >> 6));
    s.fastScale = 100;  // negative difference rounds toward zero
    EXPECT_EQ(adpcm_kernel::CurrentStepSize(s), 544 - (444 * 32) / 64);
    s.fastScale = 543;
    s.speed = 4;  // -1 * 1 / 64 truncates to 0, where a floor would give -1
    EXPECT_EQ(adpcm_kernel::CurrentStepSize(s), 544);
    // al is 64 here, the full share, so the difference of -1 that vanished at speed 4 now counts
    // in full.
    s.speed = 256;
    EXPECT_EQ(adpcm_kernel::CurrentStepSize(s), 543);
}

TEST(AdpcmCore, LevelIndexIsStrictSegmentIndexIsNot)
{
    // LevelIndex counts the entries at or below the value, SegmentIndex those strictly below it,
    // so the two differ just where the value equals an entry: 20 gives 2 and 1. A value above the
    // last entry gives the table's length, 3, and one below the first gives 0.
    const int16_t table[] = {10, 20, 30};
    struct {
        int32_t value;
        int level, segment;
    } const cases[] = {{-5, 0, 0}, {10, 1, 0}, {15, 1, 1}, {20, 2, 1}, {30, 3, 2}, {31, 3, 3}, {100000, 3, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(adpcm_kernel::LevelIndex(c.value, table, 3), c.level) << c.value;
        EXPECT_EQ(adpcm_kernel::SegmentIndex(c.value, table, 3), c.segment) << c.value;
    }
}

TEST(AdpcmCore, QuantizeZeroGivesAllOnesCode)
{
    for (const RateUnderTest& r : kRates) {
        // There is one decision level fewer than the sign bit's value: 3, 7 and 15 levels for sign
        // bits 4, 8 and 16. The all-ones code is then 2 * count + 1, for example 15 with 7 levels.
        // A zero difference takes this code and not code 0, which the quantizer does not produce.
        const int count = r.sign - 1;
        EXPECT_EQ(adpcm_kernel::QuantizeDifference(0, 544, r.levels, count), 2 * count + 1) << r.name;
    }
}

TEST(AdpcmCore, QuantizeIsMonotonicAndNeverZero)
{
    // Read as signed steps (negative codes count down from the all-ones code),
    // the codes rise with d and every code but 0 is reached. d = -32768 is
    // left out: its magnitude wraps to 16 bits.
    for (const RateUnderTest& r : kRates) {
        const int count = r.sign - 1;
        // Maps a code to its signed step. With count 7, codes 1 to 7 stay as they are, 15 becomes
        // 0, 14 becomes -1 and 8 becomes -7, so the steps can be compared in the order of d.
        const auto step = [count](int i) { return i <= count ? i : i - (2 * count + 1); };
        // One below the lowest step, so the first comparison holds for any valid code.
        int previous = -count - 1;
        std::vector<bool> seen(static_cast<size_t>(2 * r.sign), false);
        // The counter is wider than the 16-bit argument, so the loop can step past 32767 and end.
        // One fixed step size is enough to reach every code, because d runs through the whole
        // range.
        for (int32_t d = -32767; d <= 32767; ++d) {
            const int i = adpcm_kernel::QuantizeDifference(static_cast<int16_t>(d), 1000, r.levels, count);
            ASSERT_GE(i, 1) << r.name << " d=" << d;
            ASSERT_LT(i, 2 * r.sign) << r.name << " d=" << d;
            ASSERT_GE(step(i), previous) << r.name << " d=" << d;
            previous = step(i);
            seen[i] = true;
        }
        for (int i = 1; i < 2 * r.sign; ++i)
            EXPECT_TRUE(seen[i]) << r.name << " code " << i;
    }
}

TEST(AdpcmCore, DequantizeMinusInfinityIsSignedZero)
{
    // The log level is added to y >> 2. Even at the largest step size the sum is -2048 + 1280 =
    // -768, still negative, and a negative sum gives magnitude 0.
    for (const int16_t y : std::array<int16_t, 3> {544, 3000, 5120}) {
        EXPECT_EQ(adpcm_kernel::DequantizeDifference(false, -2048, y), 0);
        // The result is sign and magnitude, not two's complement: bit 15 is the sign and the low
        // 15 bits the magnitude. A negative zero is thus 0x8000, and the cast compares the bit
        // pattern instead of a negative int16_t.
        EXPECT_EQ(static_cast<uint16_t>(adpcm_kernel::DequantizeDifference(true, -2048, y)), 0x8000);
    }
    // log level 0 at y = 0: 2^0 with 7 fraction bits -> magnitude 1.
    EXPECT_EQ(adpcm_kernel::DequantizeDifference(false, 0, 0), 1);
    EXPECT_EQ(static_cast<uint16_t>(adpcm_kernel::DequantizeDifference(true, 0, 0)), 0x8001);
    // Largest reachable level: 566 + (5120 >> 2) = 1846 -> dex 14.
    EXPECT_EQ(adpcm_kernel::DequantizeDifference(false, 566, 5120), ((128 + (1846 & 127)) << 7));
}

TEST(AdpcmCore, AdaptPacksHistoriesAndSignedZeros)
{
    // dq comes in as sign and magnitude, sr in two's complement, and both must end in the same
    // packed form: 0x8000 | 3 and -3 both have bit length 2 and mantissa (3 << 6) >> 2 = 48, hence
    // 128 + 48 - 1024 = -848. The magnitude of -32768 does not fit in 15 bits and packs as a
    // negative zero. For 100 the bit length is 7 and the mantissa 6400 >> 7 = 50.
    struct {
        int16_t dq;
        int16_t sr;
        int32_t diffPacked;
        int32_t reconPacked;
    } const cases[] = {
        // packed values as signed 16-bit
        {0, 0, 0x20, 0x20},
        {static_cast<int16_t>(0x8000), -32768, -992, -992},  // 0xFC20
        {1, 1, (1 << 6) + 32, (1 << 6) + 32},
        {static_cast<int16_t>(0x8000 | 3), -3, (2 << 6) + 48 - 1024, (2 << 6) + 48 - 1024},
        {0x7FFF, 32767, (15 << 6) + 63, (15 << 6) + 63},
        {100, -32767, (7 << 6) + 50, (15 << 6) + 63 - 1024},
    };
    for (const auto& c : cases) {
        // A new state for each case keeps the second entries at their reset value, so the checks
        // on index 1 show that one call moves the histories by exactly one place.
        AdpcmCoderState s = Reset();
        codec_test::AdaptState(4, 544, 0, 0, c.dq, c.sr, 0, s);
        EXPECT_EQ(s.diffHistory[0], c.diffPacked) << c.dq;
        EXPECT_EQ(s.reconHistory[0], c.reconPacked) << c.sr;
        EXPECT_EQ(s.diffHistory[1], 32);
        EXPECT_EQ(s.reconHistory[1], 32);
    }
}

TEST(AdpcmCore, AdaptShiftsHistoriesNewestFirst)
{
    // Seven values go into six difference entries and two reconstruction entries, so 1 has dropped
    // out of the first history and 1 to 5 out of the second.
    AdpcmCoderState s = Reset();
    for (int16_t n = 1; n <= 7; ++n)
        codec_test::AdaptState(4, 544, 0, 0, n, n, n, s);
    for (int k = 0; k < 6; ++k) {
        const int v = 7 - k;  // 7 ... 2
        // The bit length of v, which is the packed exponent: 3 for 4 to 7 and 2 for 2 and 3. For v
        // = 7 the entry is 192 + (448 >> 3) = 248, for v = 2 it is 128 + (128 >> 2) = 160.
        const int e = v >= 4 ? 3 : 2;
        EXPECT_EQ(s.diffHistory[k], (e << 6) + ((v << 6) >> e)) << k;
    }
    EXPECT_EQ(s.reconHistory[0], (3 << 6) + ((7 << 6) >> 3));
    EXPECT_EQ(s.reconHistory[1], (3 << 6) + ((6 << 6) >> 3));
}

TEST(AdpcmCore, ToneTransitionResetsPredictor)
{
    // A transition needs a tone already flagged and a difference magnitude above three quarters of
    // the threshold. The poles, zeros and speed are given values unlike those expected afterwards,
    // so that clearing them can be told from leaving them alone.
    AdpcmCoderState s = Reset();
    s.toneFlag = 1;
    s.pole[0] = 5000;
    s.pole[1] = -12000;
    for (int16_t& b : s.zero)
        b = 3000;
    s.speed = 10;
    // thr at slowScale 34816: ylint 1, ylfrac 2 -> 68; three quarters is 51.
    codec_test::AdaptState(4, 544, 1122 * 32, 3584, 52, 52, 52, s);
    EXPECT_EQ(s.pole[0], 0);
    EXPECT_EQ(s.pole[1], 0);
    for (int16_t b : s.zero)
        EXPECT_EQ(b, 0);
    // The speed is set outright to 256 instead of adapting from 10, which makes the next step size
    // follow the fast scale alone.
    EXPECT_EQ(s.speed, 256);
    EXPECT_EQ(s.toneFlag, 0);
    // Scale factors, means and histories still adapt.
    EXPECT_EQ(s.fastScale, 544 + ((1122 * 32 - 544) >> 5));
    // The mean moves by 1/32 of its distance to the transition value: from 0 toward 3584 that is
    // 112. The fast scale moves likewise from the step size toward the multiplier, 544 + 1105 =
    // 1649, which is inside its limits.
    EXPECT_EQ(s.shortMean, 3584 >> 5);
    EXPECT_EQ(s.diffHistory[0], (6 << 6) + ((52 << 6) >> 6));

    // At the threshold itself there is no transition, and the held tone
    // (pole[1] below -11776) stays detected.
    AdpcmCoderState t = Reset();
    // The same held tone with a difference of 51, which equals the limit and does not exceed it.
    // The second pole still adapts, so the test checks that it stays below -11776 and not that it
    // keeps its value.
    t.toneFlag = 1;
    t.pole[1] = -12000;
    codec_test::AdaptState(4, 544, 0, 0, 51, 51, 51, t);
    EXPECT_NE(t.pole[1], 0);
    EXPECT_EQ(t.toneFlag, 1);
    EXPECT_LT(t.pole[1], -11776);
}

TEST(AdpcmCore, FastScaleStaysInRange)
{
    // The multipliers lie on both sides of what the tables hold. -384 and 35904 are the 32 kbit/s
    // extremes -12 and 1122 times 32, 22272 is the largest at 40 kbit/s, and -40000 and 1 << 20
    // push far beyond them toward the lower and upper limit.
    for (int32_t wi : {-40000, -384, 0, 22272, 35904, 1 << 20}) {
        AdpcmCoderState s = Reset();
        for (int n = 0; n < 2000; ++n) {
            // The step size is taken anew from the state each time, so the limits are tested on
            // the fed-back value and not just on one update from reset.
            const int16_t y = adpcm_kernel::CurrentStepSize(s);
            codec_test::AdaptState(4, y, wi, 0, 0, 0, 0, s);
            ASSERT_GE(s.fastScale, 544) << wi;
            ASSERT_LE(s.fastScale, 5120) << wi;
        }
    }
}

TEST(AdpcmCore, ZeroLeakDependsOnCodeWidth)
{
    for (int bits : {3, 4, 5}) {
        AdpcmCoderState s = Reset();
        for (int16_t& b : s.zero)
            b = 10240;
        codec_test::AdaptState(bits, 544, 0, 0, 0, 0, 0, s);  // mag 0: leak only
        // Each zero loses 1/512 of itself at five bits and 1/256 at the other widths: 10240 >> 9 =
        // 20 and 10240 >> 8 = 40. 10240 is a multiple of 512, so rounding plays no part.
        const int16_t expected = bits == 5 ? 10240 - 20 : 10240 - 40;
        for (int16_t b : s.zero)
            EXPECT_EQ(b, expected) << bits;
    }
}

TEST(AdpcmCore, ZeroCoefficientsFollowSignAgreement)
{
    // The zeros start at 0, so the leak takes nothing and the result is the sign step alone, 128
    // up or down. The entry at index 1 has magnitude zero but its sign bit is set, and that sign
    // alone sends its coefficient down.
    AdpcmCoderState s = Reset();
    s.diffHistory[1] = -992;  // negative zero
    s.diffHistory[3] = (3 << 6) + 40 - 1024;
    codec_test::AdaptState(4, 544, 0, 0, 5, 5, 5, s);  // positive dq
    const int expected[6] = {128, -128, 128, -128, 128, 128};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(s.zero[k], expected[k]) << k;
}

// ---- rate coders ----------------------------------------------------------------

TEST(AdpcmRates, SingleLinearDecodeFromReset)
{
    // From reset the prediction is 0, so each value is the dequantized difference times 4. Code 7
    // at 32 kbit/s: log level 425 + (544 >> 2) = 561, exponent 4 and fraction 49, (128 + 49) >> 3
    // = 22, times 4 is 88. The second half mirrors the first with the sign turned.
    const std::vector<int32_t> expected[] = {{0, 16, 36, 60, -60, -36, -16, 0},
                                             {0, 8, 16, 24, 36, 48, 60, 88, -88, -60, -48, -36, -24, -16, -8, 0},
                                             {0,   4,   8,   12,  20,  28,   36,   48,   56,   72,   88,
                                              104, 120, 136, 160, 188, -188, -160, -136, -120, -104, -88,
                                              -72, -56, -48, -36, -28, -20,  -12,  -8,   -4,   0}};
    for (size_t r = 0; r < 3; ++r) {
        // The rows of expected are matched to kRates by position alone. The sizes 8, 16 and 32
        // catch a table whose order has changed.
        ASSERT_EQ(expected[r].size(), size_t(2 * kRates[r].sign));
        for (size_t code = 0; code < expected[r].size(); ++code) {
            AdpcmCoderState s = Reset();
            EXPECT_EQ(kRates[r].decode(static_cast<int32_t>(code), PcmCoding::Linear, s), expected[r][code])
                << kRates[r].name << " code " << code;
        }
    }
}

TEST(AdpcmRates, RepeatedLargestStepGrows)
{
    // One state serves all eight calls. Each largest step raises the scale and moves the
    // predictor, so the same code stands for a larger sample the next time.
    AdpcmCoderState s = Reset();
    const int32_t expected[] = {88, 104, 128, 192, 260, 416, 640, 1128};
    for (int32_t e : expected)
        EXPECT_EQ(AdpcmCoder::DecoderOf(4)(7, PcmCoding::Linear, s), e);
}

TEST(AdpcmRates, SingleCompandedDecodeFromReset)
{
    // The companded result depends on the code and not just on the linear sample: codes 0 and 15
    // both decode to linear 0 from reset, yet give 254 and 255 in mu-law.
    const int32_t mu[] = {254, 254, 253, 252, 250, 249, 247, 244, 116, 119, 121, 122, 124, 125, 126, 255};
    const int32_t a[] = {85, 213, 213, 212, 215, 214, 209, 208, 80, 81, 86, 87, 84, 84, 85, 85};
    for (int code = 0; code < 16; ++code) {
        AdpcmCoderState s = Reset();
        EXPECT_EQ(AdpcmCoder::DecoderOf(4)(code, PcmCoding::MuLaw, s), mu[code]) << code;
        // The mu-law decode has advanced the state, so the A-law decode needs a new one to start
        // from the same point.
        s = Reset();
        EXPECT_EQ(AdpcmCoder::DecoderOf(4)(code, PcmCoding::ALaw, s), a[code]) << code;
    }
}

TEST(AdpcmRates, DecoderIgnoresBitsAboveCodeWidth)
{
    std::mt19937 rng(7);
    for (const RateUnderTest& r : kRates) {
        AdpcmCoderState plain = Reset(), noisy = Reset();
        for (int n = 0; n < 2000; ++n) {
            const int32_t code = static_cast<int32_t>(rng());
            // The mask keeps the bits of the code width, for example 15 for sign bit 8. The
            // unmasked codes cover 32 bits and may be negative.
            const int32_t masked = code & (2 * r.sign - 1);
            ASSERT_EQ(r.decode(code, PcmCoding::Linear, noisy), r.decode(masked, PcmCoding::Linear, plain));
        }
        EXPECT_TRUE(SameState(plain, noisy)) << r.name;
    }
}

TEST(AdpcmRates, SilenceEncodesToAllOnesCode)
{
    for (const RateUnderTest& r : kRates) {
        AdpcmCoderState s = Reset();
        // Repeating the sample shows that adaptation on silence does not drift to another code,
        // which the first sample alone could not show.
        for (int n = 0; n < 100; ++n)
            ASSERT_EQ(r.encode(0, PcmCoding::Linear, s), 2 * r.sign - 1) << r.name;
    }
}

TEST(AdpcmRates, UnknownCodingIsRejected)
{
    for (const RateUnderTest& r : kRates) {
        for (int32_t coding : {0, 4, -1}) {
            AdpcmCoderState s = Reset();
            const AdpcmCoderState before = s;
            // The coding tells the encoder how to read its input, so an unknown one must stop it
            // before it touches the state. The decoder uses the coding for its output, and by then
            // the code has been applied.
            EXPECT_EQ(r.encode(1000, static_cast<PcmCoding>(coding), s), -1);
            EXPECT_TRUE(SameState(s, before)) << r.name << ": encoder must leave the state";

            // The reference for the decoder: code 3 decoded from reset with a known coding. The
            // comparison depends on the encoder call above having left s at its reset value.
            AdpcmCoderState linear = Reset();
            r.decode(3, PcmCoding::Linear, linear);
            EXPECT_EQ(r.decode(3, static_cast<PcmCoding>(coding), s), -1);
            EXPECT_TRUE(SameState(s, linear)) << r.name << ": decoder must advance the state";
        }
    }
}

TEST(AdpcmRates, DecoderTracksEncoder)
{
    // The decoder's state follows the encoder's exactly, on any input,
    // including 32-bit samples far outside the 16-bit range.
    std::mt19937 rng(11);
    const std::vector<int16_t> signal = LoudnessSweep(8000, 11);
    for (const RateUnderTest& r : kRates) {
        for (PcmCoding coding : {PcmCoding::Linear, PcmCoding::MuLaw, PcmCoding::ALaw}) {
            AdpcmCoderState enc = Reset(), dec = Reset();
            for (int n = 0; n < 8000; ++n) {
                // The order matters: the wild value replaces the sample first, so the companding
                // conversions are fed with 32-bit input too.
                int32_t sample = signal[static_cast<size_t>(n)];
                if (n % 997 == 0)
                    sample = static_cast<int32_t>(rng());  // wild input
                if (coding == PcmCoding::MuLaw)
                    sample = AdpcmCoder::LinearToMuLaw(sample);
                if (coding == PcmCoding::ALaw)
                    sample = AdpcmCoder::LinearToALaw(sample & ~7);
                const int32_t code = r.encode(sample, coding, enc);
                ASSERT_GE(code, 1);
                ASSERT_LT(code, 2 * r.sign);
                // The encoder may take companded input, but the decoder runs with linear output
                // throughout, as the output coding has no part in how the state adapts. Checking
                // after every sample stops at the first difference, before later ones cover it.
                r.decode(code, PcmCoding::Linear, dec);
                ASSERT_TRUE(SameState(enc, dec)) << r.name << " sample " << n;
            }
        }
    }
}

TEST(AdpcmRates, BlockDecodeMatchesPerSampleDecode)
{
    std::mt19937 rng(3);
    // Whole random bytes, so the bits above the code width are set as well and the block decoder
    // must ignore them as the per-sample one does.
    std::vector<uint8_t> codes(5000);
    for (uint8_t& c : codes)
        c = static_cast<uint8_t>(rng());
    // Long runs of the largest steps drive the reconstruction past 16 bits,
    // where the block decoder keeps the low 16 bits like the reader does.
    for (size_t n = 1000; n < 1400; ++n)
        codes[n] = n % 2 ? 0x07 : 0x0F;
    for (const RateUnderTest& r : kRates) {
        AdpcmCoderState single = Reset(), block = Reset();
        // The output is filled with a marker so that a sample the block decoder left unwritten is
        // likely to show as a difference.
        std::vector<int16_t> expected(codes.size()), got(codes.size(), 0x1234);
        for (size_t n = 0; n < codes.size(); ++n) {
            expected[n] = static_cast<int16_t>(r.decode(codes[n], PcmCoding::Linear, single));
        }
        // In uneven pieces, so that state carries across calls.
        size_t done = 0;
        // The first four pieces cover 2000 codes and the last is cut to the 3000 that remain. The
        // empty piece must succeed and leave the state as it is.
        for (size_t piece : {size_t {0}, size_t {1}, size_t {333}, size_t {1666}, codes.size()}) {
            const size_t n = std::min(piece, codes.size() - done);
            ASSERT_TRUE(AdpcmCoder::DecodeToLinear(r.bits, codes.data() + done, n, got.data() + done, block));
            done += n;
        }
        EXPECT_EQ(got, expected) << r.name;
        EXPECT_TRUE(SameState(single, block)) << r.name;
    }
}

TEST(AdpcmRates, BlockDecodeMatchesPerSampleDecodeThroughTones)
{
    // A held tone sets the tone flag, and each step of its loudness from
    // quiet to loud is a transition that clears the predictor: the rare paths
    // that random codes do not reach. (32-bit x86 builds decode single samples on the record and
    // blocks on the SSE2 working state where the processor has it, so this
    // and the test above compare the two there.)
    for (const RateUnderTest& r : kRates) {
        const std::vector<int16_t> tone = qbxtest::SteppedTone(12000, 1000.0 / 8000, {300, 12000}, 1500);
        std::vector<uint8_t> codes(tone.size());
        // The codes come from an encoder with its own state, since a tone is held in the state
        // only when the codes really describe one.
        AdpcmCoderState enc = Reset();
        for (size_t n = 0; n < codes.size(); ++n)
            codes[n] = static_cast<uint8_t>(r.encode(tone[n], PcmCoding::Linear, enc));
        AdpcmCoderState single = Reset(), block = Reset();
        std::vector<int16_t> expected(codes.size()), got(codes.size(), 0x1234);
        int tones = 0, transitions = 0;
        for (size_t n = 0; n < codes.size(); ++n) {
            // Read before the decode, which may change the flag. A tone counts when the flag goes
            // from clear to set; a transition counts when the flag was set before and the state
            // afterwards shows speed 256 and both poles at 0.
            const bool held = single.toneFlag != 0;
            expected[n] = static_cast<int16_t>(r.decode(codes[n], PcmCoding::Linear, single));
            tones += !held && single.toneFlag != 0;
            transitions += held && single.speed == 256 && single.pole[0] == 0 && single.pole[1] == 0;
        }
        // Without these counts the comparison below could pass on a signal that had stopped
        // reaching the rare paths.
        ASSERT_GE(tones, 3) << r.name;
        ASSERT_GE(transitions, 3) << r.name;
        // Fixed pieces of 1000 without a cut at the end, so the tone's length has to be a multiple
        // of 1000.
        for (size_t done = 0; done < codes.size(); done += 1000) {
            ASSERT_TRUE(AdpcmCoder::DecodeToLinear(r.bits, codes.data() + done, 1000, got.data() + done, block));
        }
        EXPECT_EQ(got, expected) << r.name;
        EXPECT_TRUE(SameState(single, block)) << r.name;
    }
}

TEST(AdpcmRates, BlockEncodeMatchesPerSampleEncode)
{
    const std::vector<int16_t> pcm = LoudnessSweep(20000, 5);
    for (const RateUnderTest& r : kRates) {
        AdpcmCoderState single = Reset(), block = Reset();
        // 0xEE is larger than any code, the widest being 31, so an entry left unwritten cannot
        // pass for a result.
        std::vector<uint8_t> expected(pcm.size()), got(pcm.size(), 0xEE);
        for (size_t n = 0; n < pcm.size(); ++n)
            expected[n] = static_cast<uint8_t>(r.encode(pcm[n], PcmCoding::Linear, single));
        size_t done = 0;
        // The pieces take 0, 1, 777 and 5000 samples and then the remaining 14222, so the state is
        // handed over at uneven places.
        for (size_t piece : {size_t {0}, size_t {1}, size_t {777}, size_t {5000}, pcm.size()}) {
            const size_t n = std::min(piece, pcm.size() - done);
            ASSERT_TRUE(AdpcmCoder::EncodeLinear(r.bits, pcm.data() + done, n, got.data() + done, block));
            done += n;
        }
        EXPECT_EQ(got, expected) << r.name;
        EXPECT_TRUE(SameState(single, block)) << r.name;
    }
}

// The block coders' fast loops rely on ranges that every state reached from
// the reset state keeps (the scale factors, the speed, the second pole);
// a state outside them, set by hand, must still code like the per-sample
// entries.
TEST(AdpcmRates, BlockCodersMatchFromStatesOutsideTheReachedRanges)
{
    struct Odd {
        const char* what;
        void (*set)(AdpcmCoderState&);
    };
    // Reached step sizes run from 544 to 5120, so 9000 >> 6 = 140 and 2000000 >> 6 = 31250 lie on
    // either side. The fastScale cases raise the speed too, because at the reset speed of 0 the
    // fast scale has no share in the step size and the odd value would go unnoticed.
    const Odd odd[] = {
        {"small slowScale", [](AdpcmCoderState& s) { s.slowScale = 9000; }},
        {"large slowScale", [](AdpcmCoderState& s) { s.slowScale = 2000000; }},
        {"large fastScale", [](AdpcmCoderState& s) { s.fastScale = 9000, s.speed = 300; }},
        {"small fastScale", [](AdpcmCoderState& s) { s.fastScale = 100, s.speed = 300; }},
        {"negative speed", [](AdpcmCoderState& s) { s.speed = -2000; }},
        {"large second pole", [](AdpcmCoderState& s) { s.pole[1] = -30000, s.pole[0] = 20000; }},
    };
    std::mt19937 rng(8);
    std::vector<uint8_t> codes(300);
    for (uint8_t& c : codes)
        c = static_cast<uint8_t>(rng());
    const std::vector<int16_t> pcm = LoudnessSweep(300, 9);
    for (const RateUnderTest& r : kRates) {
        for (const Odd& o : odd) {
            AdpcmCoderState start = Reset();
            o.set(start);
            AdpcmCoderState single = start, block = start;
            std::vector<int16_t> expectedPcm(codes.size()), gotPcm(codes.size());
            for (size_t n = 0; n < codes.size(); ++n)
                expectedPcm[n] = static_cast<int16_t>(r.decode(codes[n], PcmCoding::Linear, single));
            ASSERT_TRUE(AdpcmCoder::DecodeToLinear(r.bits, codes.data(), codes.size(), gotPcm.data(), block));
            EXPECT_EQ(gotPcm, expectedPcm) << r.name << ", " << o.what;
            EXPECT_TRUE(SameState(single, block)) << r.name << ", " << o.what;

            // Both states return to the odd start, as decoding has moved them and the encoders are
            // to be tested from that same start.
            single = start, block = start;
            std::vector<uint8_t> expectedCodes(pcm.size()), gotCodes(pcm.size());
            for (size_t n = 0; n < pcm.size(); ++n)
                expectedCodes[n] = static_cast<uint8_t>(r.encode(pcm[n], PcmCoding::Linear, single));
            ASSERT_TRUE(AdpcmCoder::EncodeLinear(r.bits, pcm.data(), pcm.size(), gotCodes.data(), block));
            EXPECT_EQ(gotCodes, expectedCodes) << r.name << ", " << o.what;
            EXPECT_TRUE(SameState(single, block)) << r.name << ", " << o.what;
        }
    }
}

// A history entry set by hand need not be a packed form (bits 10-14 carry
// nothing a product reads); blocks shorter than the history keep such
// entries, and the block coders must hand them on as the per-sample ones do.
TEST(AdpcmRates, BlockCodersKeepAHistoryThatIsNotPacked)
{
    const uint8_t codes[5] = {3, 12, 7, 1, 9};
    const int16_t pcm[5] = {1200, -800, 4000, -3000, 20};
    for (const RateUnderTest& r : kRates) {
        // The history holds six entries, so up to five samples leave at least one old entry in
        // place. The odd entry at index 0 has moved to index 5 after five samples; the one at
        // index 2 drops out at the fourth.
        for (size_t count = 1; count <= 5; ++count) {
            AdpcmCoderState start = Reset();
            // A packed form has bits 10 to 14 equal to its sign bit. 0x1234 is positive with bit
            // 12 set, and -0x7000 is negative with most of those bits clear, so repacking either
            // would change it.
            start.diffHistory[0] = 0x1234;
            start.diffHistory[2] = -0x7000;
            AdpcmCoderState single = start, block = start;
            // Both arrays start at zero and are compared over all five entries, so a nonzero value
            // written past count is caught as well.
            int16_t expectedPcm[5] = {}, gotPcm[5] = {};
            for (size_t n = 0; n < count; ++n)
                expectedPcm[n] = static_cast<int16_t>(r.decode(codes[n], PcmCoding::Linear, single));
            ASSERT_TRUE(AdpcmCoder::DecodeToLinear(r.bits, codes, count, gotPcm, block));
            EXPECT_TRUE(std::equal(gotPcm, gotPcm + 5, expectedPcm)) << r.name << ", " << count;
            EXPECT_TRUE(SameState(single, block)) << r.name << ", decode of " << count;

            single = start, block = start;
            uint8_t expectedCodes[5] = {}, gotCodes[5] = {};
            for (size_t n = 0; n < count; ++n)
                expectedCodes[n] = static_cast<uint8_t>(r.encode(pcm[n], PcmCoding::Linear, single));
            ASSERT_TRUE(AdpcmCoder::EncodeLinear(r.bits, pcm, count, gotCodes, block));
            EXPECT_TRUE(std::equal(gotCodes, gotCodes + 5, expectedCodes)) << r.name << ", " << count;
            EXPECT_TRUE(SameState(single, block)) << r.name << ", encode of " << count;
        }
    }
}

TEST(AdpcmRates, BlockEncodeRejectsOtherWidths)
{
    const int16_t pcm[4] = {1, 2, 3, 4};
    uint8_t codes[4] = {9, 9, 9, 9};
    // Widths below, above and next to the supported 3, 4 and 5. A refused call must return false
    // before it writes any output or moves the state.
    for (int bits : {0, 2, 6, 8}) {
        AdpcmCoderState s = Reset();
        const AdpcmCoderState before = s;
        EXPECT_FALSE(AdpcmCoder::EncodeLinear(bits, pcm, 4, codes, s)) << bits;
        EXPECT_TRUE(SameState(s, before));
        EXPECT_EQ(codes[0], 9);
    }
}

TEST(AdpcmRates, BlockDecodeRejectsOtherWidths)
{
    const uint8_t codes[4] = {1, 2, 3, 4};
    int16_t pcm[4] = {9, 9, 9, 9};
    for (int bits : {0, 2, 6, 8}) {
        AdpcmCoderState s = Reset();
        const AdpcmCoderState before = s;
        EXPECT_FALSE(AdpcmCoder::DecodeToLinear(bits, codes, 4, pcm, s)) << bits;
        EXPECT_TRUE(SameState(s, before));
        EXPECT_EQ(pcm[0], 9);
    }
}

}  // namespace

namespace {

// The coders by name are the coders of the rate table's rows: the same codes,
// samples and states over a stream that runs through every code.
TEST(AdpcmCoder, NamedCodersAreThoseOfTheirRows)
{
    struct Named {
        int bits;
        AdpcmSampleEncoder encode;
        AdpcmSampleDecoder decode;
    };
    const Named named[] = {{3, AdpcmCoder::Encode24, AdpcmCoder::Decode24},
                           {4, AdpcmCoder::Encode32, AdpcmCoder::Decode32},
                           {5, AdpcmCoder::Encode40, AdpcmCoder::Decode40}};
    std::mt19937 random(26);
    std::uniform_int_distribution<int32_t> sample(-32768, 32767);
    for (const Named& n : named) {
        SCOPED_TRACE(n.bits);
        // Four states, since each of the two encoders and two decoders has to adapt on its own;
        // sharing one would mix their histories.
        AdpcmCoderState a, b, c, d;
        AdpcmCoder::ResetState(a);
        AdpcmCoder::ResetState(b);
        AdpcmCoder::ResetState(c);
        AdpcmCoder::ResetState(d);
        for (int k = 0; k < 4000; ++k) {
            const int32_t x = sample(random);
            // The named encoder's code feeds both decoders, so they see one stream, and a
            // difference between the encoders stops the test before it reaches them.
            const int32_t code = n.encode(x, PcmCoding::Linear, a);
            ASSERT_EQ(code, AdpcmCoder::EncoderOf(n.bits)(x, PcmCoding::Linear, b));
            ASSERT_EQ(n.decode(code, PcmCoding::Linear, c), AdpcmCoder::DecoderOf(n.bits)(code, PcmCoding::Linear, d));
        }
        EXPECT_TRUE(codec_test::SameState(a, b));
        EXPECT_TRUE(codec_test::SameState(c, d));
    }
}

}  // namespace
