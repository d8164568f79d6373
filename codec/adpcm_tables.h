// Constant tables of the ADPCM coder and the G.711 conversions.
//
// The per-code tables hold one entry per code and are symmetric: the entry
// for code c equals the entry for code (2 * sign bit - 1 - c). They are built
// from their first halves (codes 0 up to the sign bit - 1), the positive steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace adpcm_tables {

template <size_t Half>
constexpr std::array<int16_t, 2 * Half> Mirrored(const std::array<int16_t, Half>& half)
{
    std::array<int16_t, 2 * Half> full {};
    for (size_t c = 0; c < Half; ++c) {
        full[c] = half[c];
        full[2 * Half - 1 - c] = half[c];
    }
    return full;
}

// The fifteen powers of two 1 ... 16384 whose count below a value is its bit length.
inline constexpr std::array<int16_t, 15> kPowersOfTwo = {1,   2,   4,    8,    16,   32,   64,   128,
                                                         256, 512, 1024, 2048, 4096, 8192, 16384};

// Decision levels of the quantizer, log2 domain, unit 2^-7, ascending.
inline constexpr std::array<int16_t, 7> kDecisionLevels32 = {-124, 80, 178, 246, 300, 349, 400};
inline constexpr std::array<int16_t, 3> kDecisionLevels24 = {8, 218, 331};
inline constexpr std::array<int16_t, 15> kDecisionLevels40 = {-122, -16, 68,  139, 198, 250, 298, 339,
                                                              378,  413, 445, 475, 502, 528, 553};

// Log levels of the inverse quantizer, unit 2^-7; -2048 stands for minus infinity.
inline constexpr auto kLogLevels32 = Mirrored<8>({-2048, 4, 135, 213, 273, 323, 373, 425});
inline constexpr auto kLogLevels24 = Mirrored<4>({-2048, 135, 273, 373});
inline constexpr auto kLogLevels40 =
    Mirrored<16>({-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566});

// Scale-factor multipliers W(I): unit 2^-4 at 32 kbit/s, 2^-9 at the other rates.
inline constexpr auto kScaleMultipliers32 = Mirrored<8>({-12, 18, 41, 64, 112, 198, 355, 1122});
inline constexpr auto kScaleMultipliers24 = Mirrored<4>({-128, 960, 4384, 18624});
inline constexpr auto kScaleMultipliers40 =
    Mirrored<16>({448, 448, 768, 1248, 1280, 1312, 1856, 3200, 4512, 5728, 7008, 8960, 11456, 14080, 16928, 22272});

// Transition values F(I), unit 2^-9.
inline constexpr auto kTransitionValues32 = Mirrored<8>({0, 0, 0, 512, 512, 512, 1536, 3584});
inline constexpr auto kTransitionValues24 = Mirrored<4>({0, 512, 1024, 3584});
inline constexpr auto kTransitionValues40 =
    Mirrored<16>({0, 0, 0, 0, 0, 512, 512, 512, 512, 512, 1024, 1536, 2048, 2560, 3072, 3072});

// G.711 segment ends 2^(8+k) - 1.
inline constexpr std::array<int16_t, 8> kSegmentEnds = {255, 511, 1023, 2047, 4095, 8191, 16383, 32767};

// mu-law magnitude code -> A-law magnitude code plus 1 (1..128).
inline constexpr std::array<uint8_t, 128> kMuLawToALaw = {
    1,   1,   2,   2,   3,   3,   4,   4,   5,   5,   6,   6,   7,   7,   8,   8,   9,   10,  11,  12,  13,  14,
    15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  27,  29,  31,  33,  34,  35,  36,  37,  38,  39,  40,
    41,  42,  43,  44,  46,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  64,  65,
    66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  82,  83,  84,  85,  86,  87,  88,
    89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110,
    111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128};

// A-law magnitude code -> mu-law magnitude code (1..127).
inline constexpr std::array<uint8_t, 128> kALawToMuLaw = {
    1,   3,   5,   7,   9,   11,  13,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,
    30,  31,  32,  32,  33,  33,  34,  34,  35,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,
    48,  48,  49,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  64,  65,  66,
    67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  80,  81,  82,  83,  84,  85,  86,  87,
    88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
    110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};

}  // namespace adpcm_tables
