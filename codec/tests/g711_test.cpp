#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "codec/adpcm_coder.h"

namespace {

TEST(G711, PointValues)
{
    struct {
        int32_t (*fn)(int32_t);
        int32_t in, out;
    } const encode[] = {
        {AdpcmCoder::LinearToMuLaw, 0, 0xFF},        {AdpcmCoder::LinearToMuLaw, -1, 0x7F},
        {AdpcmCoder::LinearToMuLaw, 32767, 0x80},    {AdpcmCoder::LinearToMuLaw, -32768, 0x00},
        {AdpcmCoder::LinearToMuLaw, 1 << 30, 0x80},  {AdpcmCoder::LinearToMuLaw, INT32_MIN, 0x00},
        {AdpcmCoder::LinearToALaw, 0, 0xD5},         {AdpcmCoder::LinearToALaw, -8, 0x55},
        {AdpcmCoder::LinearToALaw, 32767, 0xAA},     {AdpcmCoder::LinearToALaw, -32768, 0x2A},
        {AdpcmCoder::LinearToALaw, INT32_MAX, 0xAA}, {AdpcmCoder::LinearToALaw, INT32_MIN, 0x2A},
    };
    for (const auto& c : encode)
        EXPECT_EQ(c.fn(c.in), c.out) << c.in;

    struct {
        int32_t (*fn)(uint8_t);
        uint8_t in;
        int32_t out;
    } const decode[] = {
        {AdpcmCoder::MuLawToLinear, 0xFF, 0},     {AdpcmCoder::MuLawToLinear, 0x7F, 0},
        {AdpcmCoder::MuLawToLinear, 0x80, 32124}, {AdpcmCoder::MuLawToLinear, 0x00, -32124},
        {AdpcmCoder::ALawToLinear, 0xD5, 8},      {AdpcmCoder::ALawToLinear, 0x55, -8},
        {AdpcmCoder::ALawToLinear, 0xAA, 32256},  {AdpcmCoder::ALawToLinear, 0x2A, -32256},
        {AdpcmCoder::ALawToMuLaw, 0xD5, 0xFE},    {AdpcmCoder::ALawToMuLaw, 0x55, 0x7E},
        {AdpcmCoder::ALawToMuLaw, 0xAA, 0x80},    {AdpcmCoder::ALawToMuLaw, 0x2A, 0x00},
        {AdpcmCoder::MuLawToALaw, 0xFF, 0xD5},    {AdpcmCoder::MuLawToALaw, 0x7F, 0x55},
        {AdpcmCoder::MuLawToALaw, 0x80, 0xAA},    {AdpcmCoder::MuLawToALaw, 0x00, 0x2A},
    };
    for (const auto& c : decode)
        EXPECT_EQ(c.fn(c.in), c.out) << int(c.in);
}

TEST(G711, EveryCodeSurvivesDecodeAndEncode)
{
    for (int code = 0; code < 256; ++code) {
        const uint8_t c = static_cast<uint8_t>(code);
        EXPECT_EQ(AdpcmCoder::LinearToALaw(AdpcmCoder::ALawToLinear(c)), code) << code;
        // mu-law has two zeros; negative zero comes back positive.
        const int32_t mu = AdpcmCoder::LinearToMuLaw(AdpcmCoder::MuLawToLinear(c));
        EXPECT_EQ(mu, code == 0x7F ? 0xFF : code) << code;
    }
}

TEST(G711, EncodersAreMonotonic)
{
    // Larger linear values give larger magnitudes: ascending order of the
    // decoded value of each code, across the whole 16-bit range.
    int32_t lastMu = INT32_MIN, lastA = INT32_MIN;
    for (int32_t x = -32768; x <= 32767; x += 8) {
        const int32_t mu = AdpcmCoder::MuLawToLinear(static_cast<uint8_t>(AdpcmCoder::LinearToMuLaw(x)));
        const int32_t a = AdpcmCoder::ALawToLinear(static_cast<uint8_t>(AdpcmCoder::LinearToALaw(x)));
        ASSERT_GE(mu, lastMu) << x;
        ASSERT_GE(a, lastA) << x;
        lastMu = mu;
        lastA = a;
    }
}

TEST(G711, CrossLawConversionsStayClose)
{
    // Converting a code to the other law lands on a neighbour of the directly
    // coded value: the tables may differ from re-encoding by one step only.
    for (int code = 0; code < 256; ++code) {
        const uint8_t c = static_cast<uint8_t>(code);
        const int32_t viaTable = AdpcmCoder::ALawToLinear(static_cast<uint8_t>(AdpcmCoder::MuLawToALaw(c)));
        const int32_t direct = AdpcmCoder::MuLawToLinear(c);
        EXPECT_LE(std::abs(viaTable - direct), std::max(16, std::abs(direct) / 8)) << code;
        const int32_t back = AdpcmCoder::MuLawToLinear(static_cast<uint8_t>(AdpcmCoder::ALawToMuLaw(c)));
        const int32_t aDirect = AdpcmCoder::ALawToLinear(c);
        EXPECT_LE(std::abs(back - aDirect), std::max(16, std::abs(aDirect) / 8)) << code;
        EXPECT_EQ(viaTable < 0, direct < 0 || code == 0x7F) << code;
    }
}

}  // namespace
