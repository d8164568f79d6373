// Runs the ITU-T G.726 digital test sequences for every rate (24, 32 and 40 kbit/s)
// through the coder and compares every word: encoders and decoders, A-law
// and mu-law, the normal, overload and decoder-only inputs, same-law and
// cross-law outputs, from the reset state and after the initialisation
// sequences. The sequences are not part of the project (their licence keeps
// them out of it): they are read from ../shared/vectors/g726 beside the
// source tree, and every case fails when they are not there.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/adpcm_coder.h"
#include "codec/tests/coder_test_util.h"

namespace {

const std::string kVectorDir = QBX_SOURCE_DIR "/../shared/vectors/g726";
constexpr size_t kInitWords = 3496;  // data words of the initialisation files

bool VectorsPresent() { return std::filesystem::exists(kVectorDir + "/nrm.a"); }

std::vector<uint16_t> ReadWords(const std::string& name)
{
    std::ifstream in(kVectorDir + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << "cannot open " << name;
    const std::vector<unsigned char> bytes {std::istreambuf_iterator<char>(in), {}};
    std::vector<uint16_t> words(bytes.size() / 2);
    for (size_t n = 0; n < words.size(); ++n)
        words[n] = bytes[2 * n] | (bytes[2 * n + 1] << 8);
    return words;
}

using CoderFn = int32_t (*)(int32_t, PcmCoding, AdpcmCoderState&);

struct Case {
    std::string name;
    int bits;  // code width
    bool encoder;
    CoderFn coder;
    PcmCoding coding;  // the encoder's input or the decoder's output coding
    std::string init;  // fed first, output not compared; empty for reset
    std::string input;
    std::string expected;  // compared over the length of the input
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// The parts of a name, one after the other.
template <typename... Parts>
std::string Cat(const Parts&... parts)
{
    std::string s;
    ((s += parts), ...);
    return s;
}

std::vector<Case> AllCases()
{
    const auto codingOf = [](char law) { return law == 'a' ? PcmCoding::ALaw : PcmCoding::MuLaw; };
    // Output file suffix for codes of one law decoded to a (possibly other) law.
    const auto outName = [](char inLaw, char outLaw) {
        if (inLaw == outLaw)
            return std::string(1, inLaw);
        return std::string(inLaw == 'a' ? "x" : "c");
    };

    std::vector<Case> cases;
    // Every row of the rate table: the sequences are named by the bit rate.
    for (const codec_test::RateUnderTest& r : codec_test::kRates) {
        const std::string rr = std::to_string(r.kbits);
        for (char law : {'a', 'm'}) {
            const std::string init = Cat("i_ini_", rr, ".", law);
            // Encoder: the initialisation codes themselves, then both sequences
            // from reset and after the initialisation input.
            cases.push_back(
                {Cat("enc", rr, law, "_init"), r.bits, true, r.encode, codingOf(law), "", Cat("pcm_init.", law), init});
            for (const auto& [seq, file] : {std::pair {"n", "nrm."}, std::pair {"v", "ovr."}}) {
                const std::string codes = Cat(seq, rr, "f", law, ".i");
                cases.push_back({Cat("enc", rr, law, "_r", seq), r.bits, true, r.encode, codingOf(law), "",
                                 Cat(file, law), Cat("r", codes)});
                cases.push_back({Cat("enc", rr, law, "_h", seq), r.bits, true, r.encode, codingOf(law),
                                 Cat("pcm_init.", law), Cat(file, law), Cat("h", codes)});
            }
            // Decoder to this output law. The initialisation codes are those of
            // the output law.
            for (const char* seq : {"n", "v"}) {
                for (char inLaw : {'a', 'm'}) {
                    const std::string codes = Cat(seq, rr, "f", inLaw);
                    const std::string out = Cat(seq, rr, "f", outName(inLaw, law), ".o");
                    const std::string tag = Cat("dec", rr, inLaw, "to", law, "_");
                    cases.push_back({Cat(tag, "r", seq), r.bits, false, r.decode, codingOf(law), "",
                                     Cat("r", codes, ".i"), Cat("r", out)});
                    cases.push_back({Cat(tag, "h", seq), r.bits, false, r.decode, codingOf(law), init,
                                     Cat("h", codes, ".i"), Cat("h", out)});
                }
            }
            cases.push_back({Cat("dec", rr, "ito", law, "_r"), r.bits, false, r.decode, codingOf(law), "", Cat("i", rr),
                             Cat("ri", rr, "f", law, ".o")});
            cases.push_back({Cat("dec", rr, "ito", law, "_h"), r.bits, false, r.decode, codingOf(law), init,
                             Cat("i", rr), Cat("hi", rr, "f", law, ".o")});
        }
    }
    return cases;
}

class G726Conformance : public testing::TestWithParam<Case> {
protected:
    // The coder's state after the case's initialisation sequence (if it has
    // one), and the case's input words.
    static void Start(const Case& c, AdpcmCoderState& state, std::vector<uint16_t>& input)
    {
        ASSERT_TRUE(VectorsPresent()) << "the ITU-T G.726 test sequences are missing: expected in " << kVectorDir;
        AdpcmCoder::ResetState(state);
        if (!c.init.empty()) {
            const std::vector<uint16_t> init = ReadWords(c.init);
            ASSERT_GE(init.size(), kInitWords);
            for (size_t n = 0; n < kInitWords; ++n)
                c.coder(init[n], c.coding, state);
        }
        input = ReadWords(c.input);
        if (c.init.empty() && c.input.starts_with("pcm_init"))
            input.resize(kInitWords);
        ASSERT_FALSE(input.empty());
    }
};

TEST_P(G726Conformance, MatchesEveryWord)
{
    const Case& c = GetParam();
    AdpcmCoderState state;
    std::vector<uint16_t> input;
    ASSERT_NO_FATAL_FAILURE(Start(c, state, input));
    const std::vector<uint16_t> expected = ReadWords(c.expected);
    ASSERT_GE(expected.size(), input.size());

    size_t mismatches = 0;
    for (size_t n = 0; n < input.size(); ++n) {
        const int32_t got = c.coder(input[n], c.coding, state);
        if (got != expected[n] && mismatches++ < 5) {
            ADD_FAILURE() << c.input << " -> " << c.expected << ": word " << n << " is " << got << ", expected "
                          << expected[n];
        }
    }
    EXPECT_EQ(mismatches, 0u) << "of " << input.size() << " words";
}

// The block coders on the same sequences: the block encoder, fed the
// companded input expanded to linear PCM, must produce every expected code;
// the block decoder (linear output only) must give what the per-sample
// decoder gives with linear output, and leave the same state.
TEST_P(G726Conformance, BlockCodersMatch)
{
    const Case& c = GetParam();
    AdpcmCoderState state;
    std::vector<uint16_t> input;
    ASSERT_NO_FATAL_FAILURE(Start(c, state, input));

    if (c.encoder) {
        const std::vector<uint16_t> expected = ReadWords(c.expected);
        ASSERT_GE(expected.size(), input.size());
        std::vector<int16_t> pcm(input.size());
        for (size_t n = 0; n < input.size(); ++n) {
            const auto word = static_cast<uint8_t>(input[n]);
            pcm[n] = static_cast<int16_t>(c.coding == PcmCoding::ALaw ? AdpcmCoder::ALawToLinear(word)
                                                                      : AdpcmCoder::MuLawToLinear(word));
        }
        std::vector<uint8_t> codes(input.size());
        ASSERT_TRUE(AdpcmCoder::EncodeLinear(c.bits, pcm.data(), pcm.size(), codes.data(), state));
        size_t mismatches = 0;
        for (size_t n = 0; n < input.size(); ++n) {
            if (codes[n] != expected[n] && mismatches++ < 5)
                ADD_FAILURE() << c.input << ": word " << n << " is " << int(codes[n]) << ", expected " << expected[n];
        }
        EXPECT_EQ(mismatches, 0u) << "of " << input.size() << " words";
    } else {
        AdpcmCoderState single = state;
        std::vector<int16_t> expected(input.size()), got(input.size());
        std::vector<uint8_t> codes(input.size());
        for (size_t n = 0; n < input.size(); ++n) {
            codes[n] = static_cast<uint8_t>(input[n]);
            expected[n] = static_cast<int16_t>(c.coder(input[n], PcmCoding::Linear, single));
        }
        ASSERT_TRUE(AdpcmCoder::DecodeToLinear(c.bits, codes.data(), codes.size(), got.data(), state));
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(codec_test::SameState(single, state));
    }
}

INSTANTIATE_TEST_SUITE_P(ItuSequences, G726Conformance, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
