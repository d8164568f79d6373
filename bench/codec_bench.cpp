// Decoding speed of each rate's decoder to linear PCM: through the
// per-sample entries and through the block decoder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_util.h"
#include "codec/adpcm_coder.h"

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

BENCHMARK_CAPTURE(PerSampleDecode, Decode24, 3, AdpcmCoder::Decode24);
BENCHMARK_CAPTURE(PerSampleDecode, Decode32, 4, AdpcmCoder::Decode32);
BENCHMARK_CAPTURE(PerSampleDecode, Decode40, 5, AdpcmCoder::Decode40);
BENCHMARK_CAPTURE(BlockDecode, DecodeToLinear24, 3);
BENCHMARK_CAPTURE(BlockDecode, DecodeToLinear32, 4);
BENCHMARK_CAPTURE(BlockDecode, DecodeToLinear40, 5);
BENCHMARK_CAPTURE(Encode, Encode24, 3);
BENCHMARK_CAPTURE(Encode, Encode32, 4);
BENCHMARK_CAPTURE(Encode, Encode40, 5);

}  // namespace
