// Helpers shared by the codec tests.
#pragma once

#include <cstring>

#include "codec/adpcm_coder.h"
#include "codec/adpcm_tables.h"

namespace codec_test {

struct RateUnderTest {
    const char* name;
    int bits;
    int sign;  // sign bit of a code
    const int16_t* levels;
    int32_t (*encode)(int32_t, PcmCoding, AdpcmCoderState&);
    int32_t (*decode)(int32_t, PcmCoding, AdpcmCoderState&);
};

inline const RateUnderTest kRates[] = {
    {"24k", 3, 4, adpcm_tables::kDecisionLevels24.data(), AdpcmCoder::Encode24, AdpcmCoder::Decode24},
    {"32k", 4, 8, adpcm_tables::kDecisionLevels32.data(), AdpcmCoder::Encode32, AdpcmCoder::Decode32},
    {"40k", 5, 16, adpcm_tables::kDecisionLevels40.data(), AdpcmCoder::Encode40, AdpcmCoder::Decode40},
};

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
