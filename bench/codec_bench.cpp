// Speed of each rate's coders on linear PCM: the per-sample entries and
// the block decoder and encoder; and the two recurrences that bound the
// block loop, each run on its own (the chain figures of codec/README.md).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_util.h"
#include "codec/adpcm_block_encoder.h"
#include "codec/adpcm_coder.h"
#if defined(__SSE2__)
#include "codec/adpcm_kernel_block.h"
#endif

namespace {

using DecodeFn = int32_t (*)(int32_t, PcmCoding, AdpcmCoderState&);

constexpr size_t kSamples = 8000 * 10;  // ten seconds of voice

void PerSampleDecode(benchmark::State& state, int codeBits, DecodeFn decode)
{
    const std::vector<uint8_t> codes = bench::SpeechLikeCodes(codeBits, kSamples);
    std::vector<int16_t> pcm(codes.size());
    AdpcmCoderState s;
    AdpcmCoder::ResetState(s);
    for (auto _ : state) {
        for (size_t n = 0; n < codes.size(); ++n) {
            pcm[n] = static_cast<int16_t>(decode(codes[n], PcmCoding::Linear, s));
        }
        benchmark::DoNotOptimize(pcm.data());
        benchmark::ClobberMemory();
    }
    bench::ReportPerSample(state, codes.size());
}

void BlockDecode(benchmark::State& state, int codeBits)
{
    const std::vector<uint8_t> codes = bench::SpeechLikeCodes(codeBits, kSamples);
    std::vector<int16_t> pcm(codes.size());
    AdpcmCoderState s;
    AdpcmCoder::ResetState(s);
    for (auto _ : state) {
        AdpcmCoder::DecodeToLinear(codeBits, codes.data(), codes.size(), pcm.data(), s);
        benchmark::DoNotOptimize(pcm.data());
        benchmark::ClobberMemory();
    }
    bench::ReportPerSample(state, codes.size());
}

void Encode(benchmark::State& state, int codeBits)
{
    using EncodeFn = int32_t (*)(int32_t, PcmCoding, AdpcmCoderState&);
    const EncodeFn encode = codeBits == 3   ? AdpcmCoder::Encode24
                            : codeBits == 4 ? AdpcmCoder::Encode32
                                            : AdpcmCoder::Encode40;
    std::vector<int16_t> pcm(kSamples);
    {
        const std::vector<uint8_t> codes = bench::SpeechLikeCodes(codeBits, kSamples);
        AdpcmCoderState s;
        AdpcmCoder::ResetState(s);
        AdpcmCoder::DecodeToLinear(codeBits, codes.data(), codes.size(), pcm.data(), s);
    }
    std::vector<uint8_t> codes(pcm.size());
    AdpcmCoderState s;
    AdpcmCoder::ResetState(s);
    for (auto _ : state) {
        for (size_t n = 0; n < pcm.size(); ++n) {
            codes[n] = static_cast<uint8_t>(encode(pcm[n], PcmCoding::Linear, s));
        }
        benchmark::DoNotOptimize(codes.data());
        benchmark::ClobberMemory();
    }
    bench::ReportPerSample(state, pcm.size());
}

// PCM as the encoders see it: the decoded speech-like codes.
std::vector<int16_t> SpeechLikePcm(int codeBits)
{
    const std::vector<uint8_t> codes = bench::SpeechLikeCodes(codeBits, kSamples);
    std::vector<int16_t> pcm(codes.size());
    AdpcmCoderState s;
    AdpcmCoder::ResetState(s);
    AdpcmCoder::DecodeToLinear(codeBits, codes.data(), codes.size(), pcm.data(), s);
    return pcm;
}

void BlockEncode(benchmark::State& state, int codeBits)
{
    const std::vector<int16_t> pcm = SpeechLikePcm(codeBits);
    std::vector<uint8_t> codes(pcm.size());
    AdpcmCoderState s;
    AdpcmCoder::ResetState(s);
    for (auto _ : state) {
        adpcm_block::EncodeLinear(codeBits, pcm.data(), pcm.size(), codes.data(), s);
        benchmark::DoNotOptimize(codes.data());
        benchmark::ClobberMemory();
    }
    bench::ReportPerSample(state, pcm.size());
}

#if defined(__SSE2__)
// The recurrence through the reconstructed signal: sr packed, times the
// first pole, plus the rest of the estimate and dq, wrapped, is the next sr.
// Each round is one sample's trip along that chain and nothing else.
void ChainSignal(benchmark::State& state)
{
    using namespace adpcm_kernel;
    const CoefficientParts pole = SplitCoefficient(12000 >> 2);
    int32_t rest = 1234, sr = 100;
    for (auto _ : state) {
        for (int k = 0; k < 1000; ++k) {
            const int32_t se = Wrap16(rest + Product(pole, SplitSignal(sr))) >> 1;
            sr = Wrap16(se + 77);
        }
        benchmark::DoNotOptimize(sr);
        benchmark::DoNotOptimize(rest);
    }
    bench::ReportPerSample(state, 1000);
}

// The recurrence through the scale factor: y to the fast and slow scale
// factors, their mix by the speed, and back to y.
void ChainScale(benchmark::State& state)
{
    using namespace adpcm_kernel;
    int32_t y = 544, sl = 34816, ap = 100, wi = 1000;
    for (auto _ : state) {
        for (int k = 0; k < 1000; ++k) {
            const int32_t yu = Clamp(y + ((wi - y) >> 5), 544, 5120);
            sl = sl + yu + ((-sl) >> 6);
            y = StepSize(yu, sl >> 6, ap);
            wi ^= 0x700;
        }
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(ap);
    }
    bench::ReportPerSample(state, 1000);
}

BENCHMARK(ChainSignal);
BENCHMARK(ChainScale);
#endif

BENCHMARK_CAPTURE(PerSampleDecode, Decode24, 3, AdpcmCoder::Decode24);
BENCHMARK_CAPTURE(PerSampleDecode, Decode32, 4, AdpcmCoder::Decode32);
BENCHMARK_CAPTURE(PerSampleDecode, Decode40, 5, AdpcmCoder::Decode40);
BENCHMARK_CAPTURE(BlockDecode, DecodeToLinear24, 3);
BENCHMARK_CAPTURE(BlockDecode, DecodeToLinear32, 4);
BENCHMARK_CAPTURE(BlockDecode, DecodeToLinear40, 5);
BENCHMARK_CAPTURE(Encode, Encode24, 3);
BENCHMARK_CAPTURE(Encode, Encode32, 4);
BENCHMARK_CAPTURE(Encode, Encode40, 5);
BENCHMARK_CAPTURE(BlockEncode, EncodeLinear24, 3);
BENCHMARK_CAPTURE(BlockEncode, EncodeLinear32, 4);
BENCHMARK_CAPTURE(BlockEncode, EncodeLinear40, 5);

}  // namespace
