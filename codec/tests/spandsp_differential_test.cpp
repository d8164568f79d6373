// Second oracle for the linear paths: spandsp's G.726 coder follows the same
// integer arithmetic, so on any code stream its linear output must equal the
// low 16 bits of ours, sample for sample, and on any linear input its codes
// must equal ours, through the per-sample and the block coders alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "codec/adpcm_coder.h"
#include "codec/tests/coder_test_util.h"
#include "testsupport/test_signal.h"

namespace {

using codec_test::kRates;
using codec_test::RateUnderTest;

struct Spandsp {
    explicit Spandsp(int kbits) : state(g726_init(nullptr, kbits * 1000, G726_ENCODING_LINEAR, G726_PACKING_NONE)) {}
    ~Spandsp() { g726_free(state); }
    Spandsp(const Spandsp&) = delete;
    Spandsp& operator=(const Spandsp&) = delete;
    g726_state_t* state;
};

// Code streams of different character: uniform noise, long runs of the
// largest steps (scale factor at its limits, reconstruction past 16 bits)
// and slowly alternating small steps (tone detection, locked scale).
std::vector<uint8_t> CodeStream(const RateUnderTest& r, int kind, std::mt19937& rng)
{
    const int codes = 2 * r.sign;
    std::vector<uint8_t> out(40000);
    for (size_t n = 0; n < out.size(); ++n) {
        switch (kind) {
        case 0: out[n] = static_cast<uint8_t>(rng() % codes); break;
        case 1: out[n] = static_cast<uint8_t>((n / 500) % 2 ? r.sign - 1 : r.sign); break;
        default: out[n] = static_cast<uint8_t>((n / 20) % 2 ? 1 : codes - 2); break;
        }
        if (kind != 0 && rng() % 50 == 0)
            out[n] = static_cast<uint8_t>(rng() % codes);
    }
    return out;
}

TEST(SpandspDifferential, LinearDecodeMatches)
{
    std::mt19937 rng(2024);
    for (const RateUnderTest& r : kRates) {
        for (int kind = 0; kind < 3; ++kind) {
            const std::vector<uint8_t> codes = CodeStream(r, kind, rng);
            Spandsp peer(r.kbits);
            ASSERT_NE(peer.state, nullptr);
            std::vector<int16_t> theirs(codes.size());
            ASSERT_EQ(g726_decode(peer.state, theirs.data(), codes.data(), static_cast<int>(codes.size())),
                      static_cast<int>(codes.size()));

            AdpcmCoderState s;
            AdpcmCoder::ResetState(s);
            size_t mismatches = 0;
            for (size_t n = 0; n < codes.size(); ++n) {
                const int16_t ours = static_cast<int16_t>(r.decode(codes[n], PcmCoding::Linear, s));
                if (ours != theirs[n] && mismatches++ < 5) {
                    ADD_FAILURE() << r.name << " stream " << kind << " sample " << n << ": " << ours << " vs "
                                  << theirs[n];
                }
            }
            EXPECT_EQ(mismatches, 0u) << r.name << " stream " << kind;

            // The block decoder, which may run a differently compiled loop.
            AdpcmCoder::ResetState(s);
            std::vector<int16_t> block(codes.size());
            ASSERT_TRUE(AdpcmCoder::DecodeToLinear(r.bits, codes.data(), codes.size(), block.data(), s));
            EXPECT_EQ(block, theirs) << r.name << " stream " << kind;
        }
    }
}

TEST(SpandspDifferential, LinearEncodeMatches)
{
    const std::vector<int16_t> pcm = qbxtest::LoudnessSweep(40000, 99);
    for (const RateUnderTest& r : kRates) {
        Spandsp peer(r.kbits);
        std::vector<uint8_t> theirs(pcm.size());
        ASSERT_EQ(g726_encode(peer.state, theirs.data(), pcm.data(), static_cast<int>(pcm.size())),
                  static_cast<int>(pcm.size()));
        AdpcmCoderState s;
        AdpcmCoder::ResetState(s);
        size_t mismatches = 0;
        for (size_t n = 0; n < pcm.size(); ++n) {
            const int32_t ours = r.encode(pcm[n], PcmCoding::Linear, s);
            if (ours != theirs[n] && mismatches++ < 5) {
                ADD_FAILURE() << r.name << " sample " << n << ": " << ours << " vs " << int(theirs[n]);
            }
        }
        EXPECT_EQ(mismatches, 0u) << r.name;

        // The block encoder, which runs a loop of its own.
        AdpcmCoder::ResetState(s);
        std::vector<uint8_t> block(pcm.size());
        ASSERT_TRUE(AdpcmCoder::EncodeLinear(r.bits, pcm.data(), pcm.size(), block.data(), s));
        EXPECT_EQ(block, theirs) << r.name;
    }
}

}  // namespace
