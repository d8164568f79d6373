#include "codec/adpcm_coder.h"

#include <algorithm>

#include "codec/adpcm_block_loops.h"
#include "codec/adpcm_kernel.h"
#include "codec/adpcm_rates.h"
#include "codec/adpcm_tables.h"
#if defined(ADPCM_AVX2_DISPATCH)
#include "codec/adpcm_block_avx2.h"
#endif

using adpcm_kernel::Estimate;
using adpcm_kernel::Rate;
using adpcm_kernel::Wrap16;

// The per-sample decoders run on a working copy of the state: with SSE2 (every
// x86 build: x86-64 has it, and the i686 build compiles everything with it) a
// register form that takes the predictor products side by side, otherwise the
// record itself. Both compute the same bits; the encoders always use the
// record.
#if defined(__SSE2__)
namespace {
using DecoderState = adpcm_kernel::VectorState;
DecoderState WorkingCopy(const AdpcmCoderState& state) { return adpcm_kernel::Load(state); }
void Commit(const DecoderState& working, AdpcmCoderState& state) { adpcm_kernel::Store(working, state); }
}  // namespace
#else
namespace {
using DecoderState = AdpcmCoderState;
DecoderState WorkingCopy(const AdpcmCoderState& state) { return state; }
void Commit(const DecoderState& working, AdpcmCoderState& state) { state = working; }
}  // namespace
#endif

namespace {

// Index of the code i (received) and id (re-quantized) in the order from
// the most negative to the most positive step.
bool RequantizedAbove(int i, int id, int sign) { return (id ^ sign) > (i ^ sign); }

// Synchronous coding adjustment: re-quantizes the companded code of sr and
// moves it one step toward the received code i when the two differ. sign is
// the rate's code sign bit, levels its decision table (sign - 1 levels).
int32_t SyncAdjustALaw(int16_t sr, int16_t se, int16_t y, int i, int sign, const int16_t* levels)
{
    const int32_t s = sr <= -32768 ? -1 : sr;
    int32_t sp = AdpcmCoder::LinearToALaw((s >> 1) * 8);
    const int16_t dx = Wrap16((AdpcmCoder::ALawToLinear(static_cast<uint8_t>(sp)) >> 2) - se);
    const int id = adpcm_kernel::QuantizeDifference(dx, y, levels, sign - 1);
    if (id == i)
        return sp;
    if (RequantizedAbove(i, id, sign)) {  // one step down
        if (sp & 0x80)
            sp = sp == 0xD5 ? 0x55 : ((sp ^ 0x55) - 1) ^ 0x55;
        else
            sp = sp == 0x2A ? 0x2A : ((sp ^ 0x55) + 1) ^ 0x55;
    } else {  // one step up
        if (sp & 0x80)
            sp = sp == 0xAA ? 0xAA : ((sp ^ 0x55) + 1) ^ 0x55;
        else
            sp = sp == 0x55 ? 0xD5 : ((sp ^ 0x55) - 1) ^ 0x55;
    }
    return sp;
}

int32_t SyncAdjustMuLaw(int16_t sr, int16_t se, int16_t y, int i, int sign, const int16_t* levels)
{
    const int32_t s = sr <= -32768 ? 0 : sr;
    int32_t sp = AdpcmCoder::LinearToMuLaw(s * 4);
    const int16_t dx = Wrap16((AdpcmCoder::MuLawToLinear(static_cast<uint8_t>(sp)) >> 2) - se);
    const int id = adpcm_kernel::QuantizeDifference(dx, y, levels, sign - 1);
    if (id == i)
        return sp;
    if (RequantizedAbove(i, id, sign)) {  // one step down
        if (sp & 0x80)
            sp = sp == 0xFF ? 0x7E : sp + 1;
        else
            sp = sp == 0x00 ? 0x00 : sp - 1;
    } else {  // one step up
        if (sp & 0x80)
            sp = sp == 0x80 ? 0x80 : sp - 1;
        else
            sp = sp == 0x7F ? 0xFE : sp + 1;
    }
    return sp;
}

template <int Bits>
int32_t Encode(int32_t sample, PcmCoding inputCoding, AdpcmCoderState& state)
{
    using R = Rate<Bits>;
    switch (inputCoding) {
    case PcmCoding::MuLaw: sample = AdpcmCoder::MuLawToLinear(static_cast<uint8_t>(sample)); break;
    case PcmCoding::ALaw: sample = AdpcmCoder::ALawToLinear(static_cast<uint8_t>(sample)); break;
    case PcmCoding::Linear: break;
    default: return -1;
    }
    const int32_t sl = sample >> 2;
    const Estimate e = adpcm_kernel::Predict(state);
    const int16_t d = Wrap16(sl - e.se);
    const int i = adpcm_kernel::QuantizeDifference<true>(d, e.y, R::Levels(), R::kLevels);
    adpcm_kernel::Reconstruct<Bits>(i, e, state);
    return i;
}

template <int Bits>
int32_t Decode(int32_t code, PcmCoding outputCoding, AdpcmCoderState& state)
{
    using R = Rate<Bits>;
    const int i = code & ((1 << Bits) - 1);
    DecoderState working = WorkingCopy(state);
    const Estimate e = adpcm_kernel::Predict(working);
    const int16_t sr = adpcm_kernel::Reconstruct<Bits>(i, e, working);
    Commit(working, state);
    switch (outputCoding) {
    case PcmCoding::Linear: return sr * 4;
    case PcmCoding::MuLaw: return SyncAdjustMuLaw(sr, e.se, e.y, i, R::kSign, R::Levels());
    case PcmCoding::ALaw: return SyncAdjustALaw(sr, e.se, e.y, i, R::kSign, R::Levels());
    }
    return -1;
}

// The block coders, as chosen for the processor: the build's own loops, or
// on x86-64 processors with AVX2 and BMI2 the same loops compiled for them
// (adpcm_block_avx2.cpp).
struct BlockCoders {
    bool (*decode)(int, const uint8_t*, size_t, int16_t*, AdpcmCoderState&);
    bool (*encode)(int, const int16_t*, size_t, uint8_t*, AdpcmCoderState&);
};

BlockCoders ChooseBlockCoders()
{
#if defined(ADPCM_AVX2_DISPATCH)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"))
        return {&adpcm_block::DecodeToLinearAvx2, &adpcm_block::EncodeLinearAvx2};
#endif
    return {&adpcm_kernel::BlockDecode, &adpcm_kernel::BlockEncode};
}

const BlockCoders& ChosenBlockCoders()
{
    static const BlockCoders coders = ChooseBlockCoders();
    return coders;
}

}  // namespace

void AdpcmCoder::ResetState(AdpcmCoderState& state)
{
    state = AdpcmCoderState {};
    state.slowScale = 34816;
    state.fastScale = 544;
    std::fill(std::begin(state.diffHistory), std::end(state.diffHistory), int16_t {32});
    std::fill(std::begin(state.reconHistory), std::end(state.reconHistory), int16_t {32});
}

int32_t AdpcmCoder::Encode24(int32_t sample, PcmCoding c, AdpcmCoderState& s) { return Encode<3>(sample, c, s); }
int32_t AdpcmCoder::Encode32(int32_t sample, PcmCoding c, AdpcmCoderState& s) { return Encode<4>(sample, c, s); }
int32_t AdpcmCoder::Encode40(int32_t sample, PcmCoding c, AdpcmCoderState& s) { return Encode<5>(sample, c, s); }
int32_t AdpcmCoder::Decode24(int32_t code, PcmCoding c, AdpcmCoderState& s) { return Decode<3>(code, c, s); }
int32_t AdpcmCoder::Decode32(int32_t code, PcmCoding c, AdpcmCoderState& s) { return Decode<4>(code, c, s); }
int32_t AdpcmCoder::Decode40(int32_t code, PcmCoding c, AdpcmCoderState& s) { return Decode<5>(code, c, s); }

AdpcmSampleEncoder AdpcmCoder::EncoderOf(int codeBits)
{
    AdpcmSampleEncoder encoder = nullptr;
    adpcm::WithCodeBits(codeBits, [&]<int Bits>() { encoder = &Encode<Bits>; });
    return encoder;
}

AdpcmSampleDecoder AdpcmCoder::DecoderOf(int codeBits)
{
    AdpcmSampleDecoder decoder = nullptr;
    adpcm::WithCodeBits(codeBits, [&]<int Bits>() { decoder = &Decode<Bits>; });
    return decoder;
}

bool AdpcmCoder::DecodeToLinear(int codeBits, const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state)
{
    return ChosenBlockCoders().decode(codeBits, codes, count, pcm, state);
}

bool AdpcmCoder::EncodeLinear(int codeBits, const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state)
{
    return ChosenBlockCoders().encode(codeBits, pcm, count, codes, state);
}

// Magnitudes beyond 65536 code exactly like 65536 (the largest code), so
// clamping first keeps the arithmetic within 32 bits for any input.
int32_t AdpcmCoder::LinearToALaw(int32_t linear)
{
    int32_t x = std::clamp(linear, -65536, 65536);
    int32_t mask = 0xD5;
    if (x < 0) {
        mask = 0x55;
        x = -x - 8;
    }
    const int seg = adpcm_kernel::SegmentIndex(x, adpcm_tables::kSegmentEnds.data(), 8);
    if (seg == 8)
        return 0x7F ^ mask;
    const int32_t q = (x >> (seg < 2 ? 4 : seg + 3)) & 15;
    return ((seg << 4) | q) ^ mask;
}

int32_t AdpcmCoder::LinearToMuLaw(int32_t linear)
{
    int32_t x = std::clamp(linear, -65536, 65536);
    int32_t mask = 0xFF;
    if (x < 0) {
        x = 0x84 - x;
        mask = 0x7F;
    } else {
        x += 0x84;
    }
    const int seg = adpcm_kernel::SegmentIndex(x, adpcm_tables::kSegmentEnds.data(), 8);
    if (seg == 8)
        return 0x7F ^ mask;
    return ((seg << 4) | ((x >> (seg + 3)) & 15)) ^ mask;
}

int32_t AdpcmCoder::ALawToLinear(uint8_t code)
{
    const int32_t a = code ^ 0x55;
    int32_t t = (a & 15) << 4;
    const int seg = (a >> 4) & 7;
    if (seg == 0)
        t += 8;
    else if (seg == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (seg - 1);
    return (a & 0x80) ? t : -t;
}

int32_t AdpcmCoder::MuLawToLinear(uint8_t code)
{
    const int32_t u = ~code & 0xFF;
    const int32_t t = (((u & 15) << 3) + 0x84) << ((u >> 4) & 7);
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

int32_t AdpcmCoder::ALawToMuLaw(uint8_t code)
{
    if (code & 0x80)
        return 0xFF ^ adpcm_tables::kALawToMuLaw[code ^ 0xD5];
    return 0x7F ^ adpcm_tables::kALawToMuLaw[code ^ 0x55];
}

int32_t AdpcmCoder::MuLawToALaw(uint8_t code)
{
    if (code & 0x80)
        return 0xD5 ^ (adpcm_tables::kMuLawToALaw[0xFF ^ code] - 1);
    return 0x55 ^ (adpcm_tables::kMuLawToALaw[0x7F ^ code] - 1);
}
