#include <ostream>

#include "codec/adpcm_coder.h"
#include "tools/qbx/cli_args.h"
#include "tools/qbx/command_util.h"
#include "tools/qbx/commands.h"
#include "tools/qbx/file_io.h"
#include "tools/qbx/qbx_writer.h"

namespace qbx {

namespace {

    constexpr const char* kG726Help =
        "usage: qbx g726 encode|decode --bits 3|4|5 --law linear|alaw|ulaw [--packed] IN OUT\n"
        "Encodes PCM samples to raw ADPCM codes or decodes them back, with a coder\n"
        "starting from its reset state.\n"
        "  --bits N     code-word width: 3, 4 or 5 (24, 32 or 40 kbit/s)\n"
        "  --law L      PCM samples: linear (16-bit little-endian), alaw or ulaw\n"
        "               (G.711, one byte each)\n"
        "  --packed     codes packed least significant bit first, as in QBX voice\n"
        "               data; without it, one code per byte in the low bits\n"
        "IN and OUT may be - for standard input and output. Packed codes that end\n"
        "inside a byte are completed with zero bits.\n";

    bool ParseLaw(const std::string& text, PcmCoding* law)
    {
        if (text == "linear")
            *law = PcmCoding::Linear;
        else if (text == "alaw")
            *law = PcmCoding::ALaw;
        else if (text == "ulaw")
            *law = PcmCoding::MuLaw;
        else
            return false;
        return true;
    }

    std::vector<uint8_t> EncodeStream(const std::vector<uint8_t>& input, int bits, PcmCoding law, bool packed)
    {
        const EncodeFunction encode = EncoderFor(bits);
        AdpcmCoderState state;
        AdpcmCoder::ResetState(state);
        const size_t width = law == PcmCoding::Linear ? 2 : 1;
        const size_t count = input.size() / width;
        std::vector<uint8_t> out;
        out.reserve(packed ? (count * bits + 7) / 8 : count);
        CodePacker packer(bits, &out);
        for (size_t i = 0; i < count; ++i) {
            const int32_t sample = width == 2 ? static_cast<int16_t>(input[2 * i] | input[2 * i + 1] << 8) : input[i];
            const int32_t code = encode(sample, law, state);
            if (packed)
                packer.Put(static_cast<uint32_t>(code));
            else
                out.push_back(static_cast<uint8_t>(code));
        }
        packer.Flush();
        return out;
    }

    std::vector<uint8_t> DecodeStream(const std::vector<uint8_t>& input, int bits, PcmCoding law, bool packed)
    {
        // Codes one per byte, unpacking first when they arrive packed.
        std::vector<uint8_t> unpacked;
        const std::vector<uint8_t>* codes = &input;
        if (packed) {
            const size_t count = input.size() * 8 / bits;
            unpacked.resize(count);
            uint32_t buffer = 0;
            int have = 0;
            size_t next = 0;
            for (size_t k = 0; k < count; ++k) {
                if (have < bits) {
                    buffer |= static_cast<uint32_t>(input[next++]) << have;
                    have += 8;
                }
                unpacked[k] = static_cast<uint8_t>(buffer & ((1u << bits) - 1));
                buffer >>= bits;
                have -= bits;
            }
            codes = &unpacked;
        }
        AdpcmCoderState state;
        AdpcmCoder::ResetState(state);
        std::vector<uint8_t> out;
        if (law == PcmCoding::Linear) {
            std::vector<int16_t> pcm(codes->size());
            AdpcmCoder::DecodeToLinear(bits, codes->data(), codes->size(), pcm.data(), state);
            out.resize(2 * pcm.size());
            for (size_t i = 0; i < pcm.size(); ++i) {
                out[2 * i] = static_cast<uint8_t>(pcm[i]);
                out[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8);
            }
        } else {
            const DecodeFunction decode = DecoderFor(bits);
            out.resize(codes->size());
            for (size_t i = 0; i < codes->size(); ++i)
                out[i] = static_cast<uint8_t>(decode((*codes)[i], law, state));
        }
        return out;
    }

}  // namespace

int RunG726(const std::vector<std::string>& args, Console& io)
{
    ParsedArgs a;
    std::string error;
    if (!ParseArgs(args, {{"--bits", true}, {"--law", true}, {"--packed", false}, {"--help", false}, {"-h", false}}, &a,
                   &error))
        return UsageError(io, "g726", error);
    if (a.Has("--help") || a.Has("-h")) {
        io.out << kG726Help;
        return kExitOk;
    }
    if (a.operands.empty() || (a.operands[0] != "encode" && a.operands[0] != "decode"))
        return UsageError(io, "g726", "expected encode or decode");
    const bool encoding = a.operands[0] == "encode";
    unsigned long bits = 0;
    if (!a.Has("--bits"))
        return UsageError(io, "g726", "--bits is required");
    if (!ParseUnsigned(a.values["--bits"], 3, 5, &bits))
        return UsageError(io, "g726", "--bits must be 3, 4 or 5");
    PcmCoding law {};
    if (!a.Has("--law"))
        return UsageError(io, "g726", "--law is required");
    if (!ParseLaw(a.values["--law"], &law))
        return UsageError(io, "g726", "--law must be linear, alaw or ulaw");
    if (a.operands.size() != 3)
        return UsageError(io, "g726", "expected IN and OUT");
    const std::string& inPath = a.operands[1];
    const std::string& outPath = a.operands[2];
    const bool packed = a.Has("--packed");

    std::vector<uint8_t> input;
    if (!ReadWholeFile(inPath, io.in, &input, &error))
        return FileError(io, inPath, error);
    if (encoding && law == PcmCoding::Linear && input.size() % 2 != 0)
        return FileError(io, inPath, "odd byte count: not a stream of 16-bit samples");
    const std::vector<uint8_t> output = encoding ? EncodeStream(input, static_cast<int>(bits), law, packed)
                                                 : DecodeStream(input, static_cast<int>(bits), law, packed);
    OutputFile out;
    if (!out.Open(outPath, io.out, &error))
        return FileError(io, outPath, error);
    out.Write(output.data(), output.size());
    if (!out.Commit(&error))
        return FileError(io, outPath, error);
    return kExitOk;
}

}  // namespace qbx
