// Shared helpers of the micro-benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace bench {

// Random code words of a width, one per byte, with the statistics of speech
// rather than noise: mostly small steps, now and then a large one.
inline std::vector<uint8_t> SpeechLikeCodes(int codeBits, size_t count, uint32_t seed = 1)
{
    std::mt19937 rng(seed);
    const int sign = 1 << (codeBits - 1);
    std::vector<uint8_t> codes(count);
    for (uint8_t& c : codes) {
        const uint32_t r = rng();
        const uint32_t range = r % 4 == 0 ? sign : (sign + 1) / 2;
        const int step = static_cast<int>((r >> 8) % range);
        c = static_cast<uint8_t>((r >> 4) & 1 ? step : (2 * sign - 1) - step);
    }
    return codes;
}

// Reports the time per sample next to the time per iteration.
inline void ReportPerSample(benchmark::State& state, size_t samplesPerIteration)
{
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(samplesPerIteration);
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace bench
