/*
 * Checks the G.711 functions of AdpcmCoder: linear to mu-law and A-law, back again, and straight
 * from one law to the other. Fixed points around zero and at full scale come first, then two local
 * tables give the expected cross-law result for all 256 codes. The other tests check relations
 * between the functions: decode then encode, ascending order, and closeness of a converted code to
 * its source value. No coder state is involved, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "codec/adpcm_coder.h"

namespace {

TEST(G711, PointValues)
{
    // Inputs beyond 16 bits must give the full-scale codes, so an encoder has to clamp: cutting 1
    // << 30 to its low 16 bits would leave 0 and the code 0xFF instead of 0x80.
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
    // The cast prints the code as a number; a uint8_t would be streamed as a character.
    for (const auto& c : decode)
        EXPECT_EQ(c.fn(c.in), c.out) << int(c.in);
}

// The two G.711 code conversion tables, indexed by the magnitude code of the
// source law: mu-law magnitude to A-law magnitude plus 1, and A-law
// magnitude to mu-law magnitude.
constexpr uint8_t kMuToAPlusOne[128] = {
    1,   1,   2,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,   7,   8,   8,   9,   10,  11,  12,  13,  14,
    15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  27,  29,  31,  33,  34,  35,  36,  37,  38,  39,  40,
    41,  42,  43,  44,  46,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  64,  65,
    66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  82,  83,  84,  85,  86,  87,  88,
    89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110,
    111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128};
constexpr uint8_t kAToMu[128] = {
    1,   3,   5,   7,   9,   11,  13,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,
    30,  31,  32,  32,  33,  33,  34,  34,  35,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
    48,  48,  49,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  64,  65,  66,
    67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  80,  81,  82,  83,  84,  85,  86,  87,
    88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
    110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};

TEST(G711, CrossLawConversionOfEveryCodeFollowsTheTables)
{
    // The counter is an int because a uint8_t would wrap at 255 and the loop would never end.
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        // Sign bit set: the positive half, with its own inversion pattern.
        const bool positive = (code & 0x80) != 0;
        // Each XOR mask has the same top bit as the code, which keeps the index within 0 to 127.
        // Mu-law 0x80 gives index 127, entry 128, less 1 is 0x7F, and 0xD5 ^ 0x7F is 0xAA.
        const int muToA = positive ? 0xD5 ^ (kMuToAPlusOne[0xFF ^ code] - 1) : 0x55 ^ (kMuToAPlusOne[0x7F ^ code] - 1);
        const int aToMu = positive ? 0xFF ^ kAToMu[0xD5 ^ code] : 0x7F ^ kAToMu[0x55 ^ code];
        EXPECT_EQ(AdpcmCoder::MuLawToALaw(static_cast<uint8_t>(code)), muToA);
        EXPECT_EQ(AdpcmCoder::ALawToMuLaw(static_cast<uint8_t>(code)), aToMu);
    }
}

TEST(G711, EveryCodeSurvivesDecodeAndEncode)
{
    for (int code = 0; code < 256; ++code) {
        const uint8_t c = static_cast<uint8_t>(code);
        // A-law has no zero level (0xD5 is 8, 0x55 is -8), so here the round trip must be exact
        // for every code.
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
        // Codes cannot be compared directly, as their bits are inverted: mu-law 0 is 0xFF but
        // 32767 is 0x80.
        const int32_t mu = AdpcmCoder::MuLawToLinear(static_cast<uint8_t>(AdpcmCoder::LinearToMuLaw(x)));
        const int32_t a = AdpcmCoder::ALawToLinear(static_cast<uint8_t>(AdpcmCoder::LinearToALaw(x)));
        // Equal values are allowed because neighbouring inputs can share a code.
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
        // The floor of 16 matters near zero, where an eighth of the value vanishes: mu-law 0xFF is
        // 0 but converts to A-law 8.
        EXPECT_LE(std::abs(viaTable - direct), std::max(16, std::abs(direct) / 8)) << code;
        // This reads the same byte as an A-law code; it does not continue from viaTable.
        const int32_t back = AdpcmCoder::MuLawToLinear(static_cast<uint8_t>(AdpcmCoder::ALawToMuLaw(c)));
        const int32_t aDirect = AdpcmCoder::ALawToLinear(c);
        EXPECT_LE(std::abs(back - aDirect), std::max(16, std::abs(aDirect) / 8)) << code;
        // The sign must survive. Code 0x7F is the exception, since it decodes to 0 but converts to
        // A-law 0x55, which is -8.
        EXPECT_EQ(viaTable < 0, direct < 0 || code == 0x7F) << code;
    }
}

}  // namespace
