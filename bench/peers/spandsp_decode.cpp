// Peer decoder for the whole-process comparison: decodes a raw stream of
// G.726 code words, packed least significant bit first, to a 16-bit PCM WAV
// file with spandsp, reading and writing the way a command-line tool would.
//
//   spandsp_decode BITS IN OUT.wav      BITS: 3, 4 or 5
#include <spandsp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char* p, unsigned long v)
{
    Put16(p, v & 0xFFFF);
    Put16(p + 2, (v >> 16) & 0xFFFF);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: spandsp_decode BITS IN OUT.wav\n");
        return 2;
    }
    const int bits = std::atoi(argv[1]);
    if (bits < 3 || bits > 5) {
        std::fprintf(stderr, "spandsp_decode: BITS must be 3, 4 or 5\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[2], "rb");
    std::FILE* out = in ? std::fopen(argv[3], "wb") : nullptr;
    if (in == nullptr || out == nullptr) {
        std::perror("spandsp_decode");
        return 1;
    }
    g726_state_t* state = g726_init(nullptr, bits * 8000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);

    unsigned char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    std::fwrite(header, 1, sizeof header, out);  // completed at the end
    std::vector<unsigned char> codes(size_t {64} * 1024);
    std::vector<int16_t> pcm(codes.size() * 8 / 3 + 8);
    unsigned long dataBytes = 0;
    size_t got;
    while ((got = std::fread(codes.data(), 1, codes.size(), in)) > 0) {
        const int samples = g726_decode(state, pcm.data(), codes.data(), static_cast<int>(got));
        std::fwrite(pcm.data(), 2, static_cast<size_t>(samples), out);  // host order: little-endian
        dataBytes += 2ul * static_cast<unsigned long>(samples);
    }
    g726_free(state);

    Put32(header + 4, dataBytes + 36);
    Put32(header + 16, 16);
    Put16(header + 20, 1);
    Put16(header + 22, 1);
    Put32(header + 24, 8000);
    Put32(header + 28, 16000);
    Put16(header + 32, 2);
    Put16(header + 34, 16);
    header[36] = 'd', header[37] = 'a', header[38] = 't', header[39] = 'a';
    Put32(header + 40, dataBytes);
    std::fseek(out, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, out);
    const bool failed = std::ferror(in) || std::ferror(out);
    std::fclose(in);
    if (std::fclose(out) != 0 || failed) {
        std::perror("spandsp_decode");
        return 1;
    }
    return 0;
}
