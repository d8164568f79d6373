// Helpers shared by the codec tests: every row of the rate table with its
// coders and tables, and the building blocks of the kernel in the form the
// tests call them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "codec/adpcm_coder.h"
#include "codec/adpcm_kernel.h"
#include "codec/adpcm_rates.h"

namespace codec_test {

struct RateUnderTest {
    std::string name;  // "24k"
    int bits;
    int kbits;
    int sign;  // sign bit of a code
    const int16_t* levels;
    AdpcmSampleEncoder encode;
    AdpcmSampleDecoder decode;
};

inline std::vector<RateUnderTest> MakeRates()
{
    std::vector<RateUnderTest> rates;
    for (const adpcm::RateRow& row : adpcm::kRates) {
        adpcm::WithCodeBits(row.codeBits, [&]<int Bits>() {
            using R = adpcm_kernel::Rate<Bits>;
            rates.push_back({std::to_string(row.kbitPerSecond) + "k", Bits, row.kbitPerSecond, R::kSign, R::Levels(),
                             AdpcmCoder::EncoderOf(Bits), AdpcmCoder::DecoderOf(Bits)});
        });
    }
    return rates;
}

inline const std::vector<RateUnderTest> kRates = MakeRates();

// One sample's adaptation at the rate of codeBits, the packed difference
// taken from dq.
inline void AdaptState(int codeBits, int16_t y, int32_t wi, int16_t fi, int16_t dq, int16_t sr, int16_t dqsez,
                       AdpcmCoderState& state)
{
    adpcm::WithCodeBits(codeBits, [&]<int Bits>() {
        adpcm_kernel::AdaptState(adpcm_kernel::Rate<Bits>::kZeroLeak, y, wi, fi, dq, adpcm_kernel::PackDifference(dq),
                                 sr, dqsez, state);
    });
}

inline bool SameState(const AdpcmCoderState& a, const AdpcmCoderState& b)
{
    bool same = a.slowScale == b.slowScale && a.fastScale == b.fastScale && a.shortMean == b.shortMean &&
                a.longMean == b.longMean && a.speed == b.speed && a.toneFlag == b.toneFlag;
    same = same && std::memcmp(a.pole, b.pole, sizeof a.pole) == 0;
    same = same && std::memcmp(a.zero, b.zero, sizeof a.zero) == 0;
    same = same && std::memcmp(a.signHistory, b.signHistory, sizeof a.signHistory) == 0;
    same = same && std::memcmp(a.diffHistory, b.diffHistory, sizeof a.diffHistory) == 0;
    return same && std::memcmp(a.reconHistory, b.reconHistory, sizeof a.reconHistory) == 0;
}

}  // namespace codec_test
