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
        "IN and OUT may be - for standard input and output; a named IN must be a\n"
        "regular file (a pipe is read as standard input). Packed codes that end\n"
        "inside a byte are completed with zero bits. The streams go through in\n"
        "constant memory. OUT replaces an existing file only once complete; a\n"
        "device or a pipe is written into, and OUT may not be IN.\n";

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

    // Bytes read at a time: the streams go through in constant memory.
    constexpr size_t kChunk = 64 * 1024;

    // PCM samples to codes, one per byte or packed.
    class StreamEncoder {
    public:
        StreamEncoder(int bits, PcmCoding law, bool packed)
            : encode_(EncoderFor(bits)), law_(law), packed_(packed), packer_(bits, nullptr)
        {
            AdpcmCoder::ResetState(state_);
        }
        // Encodes whole samples of input (an odd byte of linear PCM waits
        // for the next call) and appends the codes to *out.
        void Put(const uint8_t* input, size_t size, std::vector<uint8_t>* out)
        {
            packer_.Into(out);
            for (size_t i = 0; i < size; ++i) {
                int32_t sample = input[i];
                if (law_ == PcmCoding::Linear) {
                    if (!halfSample_) {
                        low_ = input[i];
                        halfSample_ = true;
                        continue;
                    }
                    halfSample_ = false;
                    sample = static_cast<int16_t>(low_ | input[i] << 8);
                }
                const int32_t code = encode_(sample, law_, state_);
                if (packed_)
                    packer_.Put(static_cast<uint32_t>(code));
                else
                    out->push_back(static_cast<uint8_t>(code));
            }
        }
        void Finish(std::vector<uint8_t>* out)
        {
            packer_.Into(out);
            packer_.Flush();
        }
        bool HalfSampleLeft() const { return halfSample_; }

    private:
        EncodeFunction encode_;
        PcmCoding law_;
        bool packed_;
        CodePacker packer_;
        AdpcmCoderState state_;
        uint8_t low_ = 0;
        bool halfSample_ = false;
    };

    // Codes, one per byte or packed, to PCM samples.
    class StreamDecoder {
    public:
        StreamDecoder(int bits, PcmCoding law, bool packed)
            : bits_(bits), decode_(DecoderFor(bits)), law_(law), packed_(packed)
        {
            AdpcmCoder::ResetState(state_);
        }
        void Put(const uint8_t* input, size_t size, std::vector<uint8_t>* out)
        {
            // Codes one per byte, unpacking first when they arrive packed;
            // bits of a code cut by the end of input wait for the next call.
            const uint8_t* codes = input;
            size_t count = size;
            if (packed_) {
                unpacked_.clear();
                for (size_t i = 0; i < size; ++i) {
                    buffer_ |= static_cast<uint32_t>(input[i]) << have_;
                    have_ += 8;
                    while (have_ >= bits_) {
                        unpacked_.push_back(static_cast<uint8_t>(buffer_ & ((1u << bits_) - 1)));
                        buffer_ >>= bits_;
                        have_ -= bits_;
                    }
                }
                codes = unpacked_.data();
                count = unpacked_.size();
            }
            if (law_ == PcmCoding::Linear) {
                pcm_.resize(count);
                AdpcmCoder::DecodeToLinear(bits_, codes, count, pcm_.data(), state_);
                for (int16_t s : pcm_) {
                    out->push_back(static_cast<uint8_t>(s));
                    out->push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
                }
            } else {
                for (size_t i = 0; i < count; ++i)
                    out->push_back(static_cast<uint8_t>(decode_(codes[i], law_, state_)));
            }
        }

    private:
        int bits_;
        DecodeFunction decode_;
        PcmCoding law_;
        bool packed_;
        AdpcmCoderState state_;
        uint32_t buffer_ = 0;
        int have_ = 0;
        std::vector<uint8_t> unpacked_;
        std::vector<int16_t> pcm_;
    };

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

    InputStream in;
    if (!in.Open(inPath, io.in, &error))
        return FileError(io, inPath, error);
    const std::string oddCount = "odd byte count: not a stream of 16-bit samples";
    uint64_t size = 0;
    // A file's size is known: an odd one is refused before anything is written.
    if (encoding && law == PcmCoding::Linear && in.KnownSize(&size) && size % 2 != 0)
        return FileError(io, inPath, oddCount);
    OutputRules rules;
    rules.inputs.push_back(in.Identity());
    rules.standardOutput = io.standardOutput;
    OutputFile out;
    if (!out.Open(outPath, io.out, &error, rules))
        return FileError(io, OutputName(outPath), error);

    StreamEncoder encoder(static_cast<int>(bits), law, packed);
    StreamDecoder decoder(static_cast<int>(bits), law, packed);
    std::vector<uint8_t> chunk(kChunk);
    std::vector<uint8_t> output;
    output.reserve(2 * kChunk);
    for (;;) {
        size_t got = 0;
        if (!in.Read(chunk.data(), chunk.size(), &got, &error))
            return FileError(io, inPath, error);
        output.clear();
        if (encoding)
            encoder.Put(chunk.data(), got, &output);
        else
            decoder.Put(chunk.data(), got, &output);
        out.Write(output.data(), output.size());
        if (got < chunk.size())
            break;
    }
    if (encoding) {
        // Standard input ends where it ends: an odd end is found only now.
        if (encoder.HalfSampleLeft())
            return FileError(io, inPath, oddCount);
        output.clear();
        encoder.Finish(&output);
        out.Write(output.data(), output.size());
    }
    if (!out.Commit(&error))
        return FileError(io, OutputName(outPath), error);
    return kExitOk;
}

}  // namespace qbx
