// Speed of each rate's coders on linear PCM: the per-sample entries and
// the block decoder and encoder; and the two recurrences that bound the
// block loop, each run on its own (the chain figures of codec/README.md).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_util.h"
#include <string>

#include "codec/adpcm_coder.h"
#include "codec/adpcm_rates.h"
#if defined(__SSE2__)
#include "codec/adpcm_kernel_block.h"
#endif

namespace {

constexpr size_t kSamples = size_t {8000} * 10;  // ten seconds of voice

void PerSampleDecode(benchmark::State& state, int codeBits)
{
    const AdpcmSampleDecoder decode = AdpcmCoder::DecoderOf(codeBits);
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
    const AdpcmSampleEncoder encode = AdpcmCoder::EncoderOf(codeBits);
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
        AdpcmCoder::EncodeLinear(codeBits, pcm.data(), pcm.size(), codes.data(), s);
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

// Each benchmark at every rate of the rate table, named by the bit rate.
const bool kRegistered = [] {
    for (const adpcm::RateRow& rate : adpcm::kRates) {
        const std::string k = std::to_string(rate.kbitPerSecond);
        benchmark::RegisterBenchmark(("PerSampleDecode/" + k).c_str(), PerSampleDecode, rate.codeBits);
        benchmark::RegisterBenchmark(("BlockDecode/" + k).c_str(), BlockDecode, rate.codeBits);
        benchmark::RegisterBenchmark(("PerSampleEncode/" + k).c_str(), Encode, rate.codeBits);
        benchmark::RegisterBenchmark(("BlockEncode/" + k).c_str(), BlockEncode, rate.codeBits);
    }
    return true;
}();

}  // namespace
