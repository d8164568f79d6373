// Code words packed into bytes least significant bit first, as QBX voice
// data and packed G.726 streams hold them: code k occupies stream bits k*n
// to k*n+n-1, stream bit j being bit j%8 of byte j/8. Eight code words of
// Bits bits fill exactly Bits bytes, so whole runs of eight go between the
// two forms without carrying bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace adpcm {

// Unpacks runs of eight code words: Bits * runs bytes of in into 8 * runs
// codes, one per byte.
template <int Bits>
inline void UnpackRuns(const uint8_t* in, size_t runs, uint8_t* codes)
{
    constexpr uint64_t kMask = (uint64_t {1} << Bits) - 1;
    for (size_t r = 0; r < runs; ++r, in += Bits, codes += 8) {
        uint64_t run = 0;
#pragma GCC unroll 8
        for (int b = 0; b < Bits; ++b)
            run |= uint64_t {in[b]} << (8 * b);
#pragma GCC unroll 8
        for (int c = 0; c < 8; ++c)
            codes[c] = static_cast<uint8_t>((run >> (c * Bits)) & kMask);
    }
}

// Packs runs of eight code words (bits above the width ignored): 8 * runs
// codes into Bits * runs bytes of out.
template <int Bits>
inline void PackRuns(const uint8_t* codes, size_t runs, uint8_t* out)
{
    constexpr uint64_t kMask = (uint64_t {1} << Bits) - 1;
    for (size_t r = 0; r < runs; ++r, codes += 8, out += Bits) {
        uint64_t run = 0;
#pragma GCC unroll 8
        for (int c = 0; c < 8; ++c)
            run |= (codes[c] & kMask) << (c * Bits);
#pragma GCC unroll 8
        for (int b = 0; b < Bits; ++b)
            out[b] = static_cast<uint8_t>(run >> (8 * b));
    }
}

}  // namespace adpcm
