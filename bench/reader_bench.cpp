// DecodeBlock of the file reader on a generated QBX file: file reading,
// code-word unpacking and decoding together.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "codec/adpcm_rates.h"
#include "reader/qbx_file_reader.h"
#include "reader/qbx_format.h"
#include "testsupport/qbx_test_file.h"

namespace {

constexpr uint32_t kSeconds = 60;
constexpr uint32_t kCapacity = 8000;  // half a second of 16-bit mono PCM

// Writes a mono 8 kHz QBX file of random speech-like codes and returns its path.
std::string WriteVoiceFile(int codeBits, uint16_t coding)
{
    std::string path =
        (std::filesystem::temp_directory_path() / ("qbx_bench_" + std::to_string(codeBits) + ".qbx")).string();
    const std::vector<uint8_t> codes = bench::SpeechLikeCodes(codeBits, size_t {8000} * kSeconds);
    const std::vector<uint8_t> file =
        qbxtest::QbxBuilder().Format(qbxtest::MonoFormat(coding)).Data(qbxtest::PackCodes(codes, codeBits)).Bytes();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size()) {
        if (f)
            std::fclose(f);
        return {};
    }
    std::fclose(f);
    return path;
}

void DecodeBlock(benchmark::State& state, int codeBits, uint16_t coding)
{
    const std::string path = WriteVoiceFile(codeBits, coding);
    CQbxFileReader reader;
    if (path.empty() || reader.Open(path.c_str()) != ReaderOk) {
        state.SkipWithError("cannot write or open the voice file");
        return;
    }
    std::vector<uint8_t> pcm(kCapacity);
    size_t samples = 0;
    for (auto _ : state) {
        reader.Open();  // also resets the coder and the end-of-data flag
        reader.SeekPercent(0);
        uint32_t produced = 0;
        while (reader.DecodeBlock(pcm.data(), kCapacity, produced) == ReaderOk)
            samples += produced / 2;
        samples += produced / 2;
        benchmark::DoNotOptimize(pcm.data());
    }
    reader.Close();
    std::filesystem::remove(path);
    const double perIteration = static_cast<double>(samples) / static_cast<double>(state.iterations());
    bench::ReportPerSample(state, static_cast<size_t>(perIteration));
}

// At every rate of the rate table, named by the bit rate.
const bool kRegistered = [] {
    for (const adpcm::RateRow& rate : adpcm::kRates)
        benchmark::RegisterBenchmark(("ReaderDecodeBlock/" + std::to_string(rate.kbitPerSecond)).c_str(), DecodeBlock,
                                     rate.codeBits, rate.qbxCoding)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
