// Whole-process encoder on the block encoder: a 16-bit mono PCM WAV file to
// raw code words packed least significant bit first, read and written in
// pieces of a second. It is what `qbx g726 encode --packed` does, with the
// block encoder in place of the per-sample one, for the comparison in
// scripts/bench.sh.
//
//   block_encode BITS IN.wav OUT      BITS: 3, 4 or 5
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/adpcm_block_encoder.h"
#include "codec/adpcm_coder.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: block_encode BITS IN.wav OUT\n");
        return 2;
    }
    const int bits = std::atoi(argv[1]);
    if (bits < 3 || bits > 5) {
        std::fprintf(stderr, "block_encode: BITS must be 3, 4 or 5\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[2], "rb");
    std::FILE* out = in ? std::fopen(argv[3], "wb") : nullptr;
    if (in == nullptr || out == nullptr) {
        std::perror("block_encode");
        return 1;
    }
    unsigned char header[44];
    if (std::fread(header, 1, sizeof header, in) != sizeof header || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 36, "data", 4) != 0) {
        std::fprintf(stderr, "block_encode: not a canonical PCM WAV file\n");
        return 1;
    }
    AdpcmCoderState state;
    AdpcmCoder::ResetState(state);
    // Pieces of 8000 samples: a multiple of 8, so that every piece packs to
    // whole bytes.
    std::vector<int16_t> pcm(8000);
    std::vector<uint8_t> codes(pcm.size()), packed(pcm.size() * 5 / 8);
    size_t got;
    while ((got = std::fread(pcm.data(), 2, pcm.size(), in)) > 0) {  // little-endian host
        adpcm_block::EncodeLinear(bits, pcm.data(), got, codes.data(), state);
        uint32_t buffer = 0;
        int have = 0;
        size_t bytes = 0;
        for (size_t n = 0; n < got; ++n) {
            buffer |= static_cast<uint32_t>(codes[n]) << have;
            have += bits;
            if (have >= 8) {
                packed[bytes++] = static_cast<uint8_t>(buffer);
                buffer >>= 8;
                have -= 8;
            }
        }
        if (have > 0)  // only in the last piece
            packed[bytes++] = static_cast<uint8_t>(buffer);
        std::fwrite(packed.data(), 1, bytes, out);
    }
    const bool failed = std::ferror(in) || std::ferror(out);
    std::fclose(in);
    if (std::fclose(out) != 0 || failed) {
        std::perror("block_encode");
        return 1;
    }
    return 0;
}
