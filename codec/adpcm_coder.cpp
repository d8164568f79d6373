#include "codec/adpcm_coder.h"

#include <algorithm>

#include "codec/adpcm_block_encoder.h"
#include "codec/adpcm_block_sse2.h"
#include "codec/adpcm_kernel.h"
#include "codec/adpcm_tables.h"

using adpcm_kernel::Estimate;
using adpcm_kernel::Rate;
using adpcm_kernel::Wrap16;

// The decoders run on a working copy of the state: with SSE2 (every x86-64
// build) a register form that takes the predictor products side by side,
// otherwise the record itself. Both compute the same bits; the encoders and
// the building blocks always use the record. 32-bit x86 builds, compiled
// without SSE2, still take the register form for the block decoder when the
// processor has it (see below).
#if defined(__SSE2__)
#include "codec/adpcm_kernel_block.h"
#include "codec/adpcm_kernel_sse2.h"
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
    case PcmCoding::MuLaw: return AdpcmCoder::SyncAdjustMuLaw(sr, e.se, e.y, i, R::kSign, R::Levels());
    case PcmCoding::ALaw: return AdpcmCoder::SyncAdjustALaw(sr, e.se, e.y, i, R::kSign, R::Levels());
    }
    return -1;
}

// The block coders on a working copy of the state (the encoder on the
// record itself): for any state, and so for the states that the fast loops
// below do not take.
template <int Bits>
ADPCM_NOINLINE void DecodeLoopGeneral(const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state)
{
    DecoderState working = WorkingCopy(state);
    adpcm_kernel::DecodeRun<Bits>(codes, count, pcm, working);
    Commit(working, state);
}

template <int Bits>
ADPCM_NOINLINE void EncodeLoopGeneral(const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state)
{
    for (size_t n = 0; n < count; ++n)
        codes[n] = static_cast<uint8_t>(Encode<Bits>(pcm[n], PcmCoding::Linear, state));
}

template <int Bits>
ADPCM_INLINE void DecodeLoop(const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state)
{
#if defined(__SSE2__)
    if (adpcm_kernel::BlockLoopApplies(state)) [[likely]] {
        adpcm_kernel::DecodeBlock<Bits>(codes, count, pcm, state);
        return;
    }
#endif
    DecodeLoopGeneral<Bits>(codes, count, pcm, state);
}

template <int Bits>
ADPCM_INLINE void EncodeLoop(const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state)
{
#if defined(__SSE2__)
    if (adpcm_kernel::BlockLoopApplies(state)) [[likely]] {
        adpcm_kernel::EncodeBlock<Bits>(pcm, count, codes, state);
        return;
    }
#endif
    EncodeLoopGeneral<Bits>(pcm, count, codes, state);
}

// One rate's block coders, as chosen for the processor.
struct BlockCoders {
    void (*decode)(const uint8_t*, size_t, int16_t*, AdpcmCoderState&);
    void (*encode)(const int16_t*, size_t, uint8_t*, AdpcmCoderState&);
};

template <int Bits>
void DecodeBlockPortable(const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state)
{
    DecodeLoop<Bits>(codes, count, pcm, state);
}

template <int Bits>
void EncodeBlockPortable(const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state)
{
    EncodeLoop<Bits>(pcm, count, codes, state);
}

#if defined(ADPCM_AVX2_DISPATCH) && defined(__GNUC__)
// Processors with AVX2 and BMI2 run the same loops compiled for them
// (adpcm_block_avx2.cpp).
template <int Bits>
BlockCoders ChooseBlockCoders()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"))
        return {&adpcm_block::DecodeToLinearAvx2<Bits>, &adpcm_block::EncodeLinearAvx2<Bits>};
    return {&DecodeBlockPortable<Bits>, &EncodeBlockPortable<Bits>};
}
#elif defined(ADPCM_SSE2_DISPATCH) && defined(__GNUC__)
// Without SSE2 the loops run on the record, which takes about twice as long.
template <int Bits>
BlockCoders ChooseBlockCoders()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2"))
        return {&adpcm_block::DecodeToLinearSse2<Bits>, &adpcm_block::EncodeLinearSse2<Bits>};
    return {&DecodeBlockPortable<Bits>, &EncodeBlockPortable<Bits>};
}
#else
template <int Bits>
BlockCoders ChooseBlockCoders()
{
    return {&DecodeBlockPortable<Bits>, &EncodeBlockPortable<Bits>};
}
#endif

template <int Bits>
const BlockCoders& BlockCodersFor()
{
    static const BlockCoders coders = ChooseBlockCoders<Bits>();
    return coders;
}

// Index of the code i (received) and id (re-quantized) in the order from
// the most negative to the most positive step.
bool RequantizedAbove(int i, int id, int sign) { return (id ^ sign) > (i ^ sign); }

}  // namespace

void AdpcmCoder::ResetState(AdpcmCoderState& state)
{
    state = AdpcmCoderState {};
    state.slowScale = 34816;
    state.fastScale = 544;
    std::fill(std::begin(state.diffHistory), std::end(state.diffHistory), int16_t {32});
    std::fill(std::begin(state.reconHistory), std::end(state.reconHistory), int16_t {32});
}

int AdpcmCoder::LevelIndex(int32_t value, const int16_t* table, int count)
{
    return adpcm_kernel::LevelIndex(value, table, count);
}

int32_t AdpcmCoder::FloatMultiply(int32_t an, int16_t srn) { return adpcm_kernel::FloatMultiply(an, srn); }

int32_t AdpcmCoder::ZeroPrediction(const AdpcmCoderState& state) { return adpcm_kernel::ZeroPrediction(state); }

int32_t AdpcmCoder::PolePrediction(const AdpcmCoderState& state) { return adpcm_kernel::PolePrediction(state); }

int16_t AdpcmCoder::CurrentStepSize(const AdpcmCoderState& state) { return adpcm_kernel::CurrentStepSize(state); }

int AdpcmCoder::QuantizeDifference(int16_t d, int16_t y, const int16_t* table, int count)
{
    return adpcm_kernel::QuantizeDifference(d, y, table, count);
}

int16_t AdpcmCoder::DequantizeDifference(int sign, int16_t dqln, int16_t y)
{
    return adpcm_kernel::DequantizeDifference(sign != 0, dqln, y);
}

void AdpcmCoder::AdaptState(int codeBits, int16_t y, int32_t wi, int16_t fi, int16_t dq, int16_t sr, int16_t dqsez,
                            AdpcmCoderState& state)
{
    adpcm_kernel::AdaptState(codeBits, y, wi, fi, dq, adpcm_kernel::PackDifference(dq), sr, dqsez, state);
}

int32_t AdpcmCoder::Encode32(int32_t sample, PcmCoding inputCoding, AdpcmCoderState& state)
{
    return Encode<4>(sample, inputCoding, state);
}
int32_t AdpcmCoder::Encode24(int32_t sample, PcmCoding inputCoding, AdpcmCoderState& state)
{
    return Encode<3>(sample, inputCoding, state);
}
int32_t AdpcmCoder::Encode40(int32_t sample, PcmCoding inputCoding, AdpcmCoderState& state)
{
    return Encode<5>(sample, inputCoding, state);
}

int32_t AdpcmCoder::Decode32(int32_t code, PcmCoding outputCoding, AdpcmCoderState& state)
{
    return Decode<4>(code, outputCoding, state);
}
int32_t AdpcmCoder::Decode24(int32_t code, PcmCoding outputCoding, AdpcmCoderState& state)
{
    return Decode<3>(code, outputCoding, state);
}
int32_t AdpcmCoder::Decode40(int32_t code, PcmCoding outputCoding, AdpcmCoderState& state)
{
    return Decode<5>(code, outputCoding, state);
}

bool AdpcmCoder::DecodeToLinear(int codeBits, const uint8_t* codes, size_t count, int16_t* pcm, AdpcmCoderState& state)
{
    switch (codeBits) {
    case 3: BlockCodersFor<3>().decode(codes, count, pcm, state); return true;
    case 4: BlockCodersFor<4>().decode(codes, count, pcm, state); return true;
    case 5: BlockCodersFor<5>().decode(codes, count, pcm, state); return true;
    default: return false;
    }
}

bool adpcm_block::EncodeLinear(int codeBits, const int16_t* pcm, size_t count, uint8_t* codes, AdpcmCoderState& state)
{
    switch (codeBits) {
    case 3: BlockCodersFor<3>().encode(pcm, count, codes, state); return true;
    case 4: BlockCodersFor<4>().encode(pcm, count, codes, state); return true;
    case 5: BlockCodersFor<5>().encode(pcm, count, codes, state); return true;
    default: return false;
    }
}

int32_t AdpcmCoder::SyncAdjustALaw(int16_t sr, int16_t se, int16_t y, int i, int sign, const int16_t* levels)
{
    const int32_t s = sr <= -32768 ? -1 : sr;
    int32_t sp = LinearToALaw((s >> 1) * 8);
    const int16_t dx = Wrap16((ALawToLinear(static_cast<uint8_t>(sp)) >> 2) - se);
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

int32_t AdpcmCoder::SyncAdjustMuLaw(int16_t sr, int16_t se, int16_t y, int i, int sign, const int16_t* levels)
{
    const int32_t s = sr <= -32768 ? 0 : sr;
    int32_t sp = LinearToMuLaw(s * 4);
    const int16_t dx = Wrap16((MuLawToLinear(static_cast<uint8_t>(sp)) >> 2) - se);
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
    const int seg = SegmentIndex(x, adpcm_tables::kSegmentEnds.data(), 8);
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
    const int seg = SegmentIndex(x, adpcm_tables::kSegmentEnds.data(), 8);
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

int AdpcmCoder::SegmentIndex(int32_t value, const int16_t* table, int count)
{
    int k = 0;
    while (k < count && table[k] < value)
        ++k;
    return k;
}
