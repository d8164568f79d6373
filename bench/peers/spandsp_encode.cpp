// Peer encoder for the whole-process comparison: encodes a 16-bit mono PCM
// WAV file to a raw stream of G.726 code words, packed least significant
// bit first, with spandsp, reading and writing the way a command-line tool
// would.
//
//   spandsp_encode BITS IN.wav OUT      BITS: 3, 4 or 5
#include <spandsp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: spandsp_encode BITS IN.wav OUT\n");
        return 2;
    }
    const int bits = std::atoi(argv[1]);
    if (bits < 3 || bits > 5) {
        std::fprintf(stderr, "spandsp_encode: BITS must be 3, 4 or 5\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[2], "rb");
    std::FILE* out = in ? std::fopen(argv[3], "wb") : nullptr;
    if (in == nullptr || out == nullptr) {
        std::perror("spandsp_encode");
        return 1;
    }
    // A canonical 44-byte header: the samples follow it.
    unsigned char header[44];
    if (std::fread(header, 1, sizeof header, in) != sizeof header || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 36, "data", 4) != 0) {
        std::fprintf(stderr, "spandsp_encode: not a canonical PCM WAV file\n");
        return 1;
    }
    g726_state_t* state = g726_init(nullptr, bits * 8000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    std::vector<int16_t> pcm(size_t {64} * 1024);
    std::vector<uint8_t> codes(pcm.size());
    size_t got;
    while ((got = std::fread(pcm.data(), 2, pcm.size(), in)) > 0) {  // little-endian host
        const int bytes = g726_encode(state, codes.data(), pcm.data(), static_cast<int>(got));
        std::fwrite(codes.data(), 1, static_cast<size_t>(bytes), out);
    }
    g726_free(state);
    const bool failed = std::ferror(in) || std::ferror(out);
    std::fclose(in);
    if (std::fclose(out) != 0 || failed) {
        std::perror("spandsp_encode");
        return 1;
    }
    return 0;
}
