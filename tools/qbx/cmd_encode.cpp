#include <ostream>

#include "tools/qbx/cli_args.h"
#include "tools/qbx/command_util.h"
#include "tools/qbx/commands.h"
#include "tools/qbx/file_io.h"
#include "tools/qbx/qbx_writer.h"
#include "tools/qbx/wav_file.h"

namespace qbx {

namespace {

    constexpr const char* kEncodeHelp = "usage: qbx encode --bits 3|4|5 [--rate HZ] IN.wav OUT.qbx\n"
                                        "Encodes 16-bit mono PCM into a QBX voice file with 3-, 4- or 5-bit ADPCM\n"
                                        "code words (24, 32 or 40 kbit/s at 8000 samples per second).\n"
                                        "  --bits N    code-word width\n"
                                        "  --rate HZ   sample rate recorded in the file (default: the WAV file's);\n"
                                        "              the samples are not resampled\n"
                                        "IN.wav may be - for standard input, OUT.qbx - for standard output.\n";

}  // namespace

int RunEncode(const std::vector<std::string>& args, Console& io)
{
    ParsedArgs a;
    std::string error;
    if (!ParseArgs(args, {{"--bits", true}, {"--rate", true}, {"--help", false}, {"-h", false}}, &a, &error))
        return UsageError(io, "encode", error);
    if (a.Has("--help") || a.Has("-h")) {
        io.out << kEncodeHelp;
        return kExitOk;
    }
    unsigned long bits = 0;
    if (!a.Has("--bits"))
        return UsageError(io, "encode", "--bits is required");
    if (!ParseUnsigned(a.values["--bits"], 3, 5, &bits))
        return UsageError(io, "encode", "--bits must be 3, 4 or 5");
    unsigned long rate = 0;
    if (a.Has("--rate") && !ParseUnsigned(a.values["--rate"], 1, 1000000, &rate))
        return UsageError(io, "encode", "--rate must be a sample rate from 1 to 1000000");
    if (a.operands.size() != 2)
        return UsageError(io, "encode", "expected IN.wav and OUT.qbx");
    const std::string& inPath = a.operands[0];
    const std::string& outPath = a.operands[1];

    std::vector<uint8_t> input;
    if (!ReadWholeFile(inPath, io.in, &input, &error))
        return FileError(io, inPath, error);
    WavPcm pcm;
    if (!ParseWav(input, &pcm, &error))
        return FileError(io, inPath, error);
    if (pcm.channels != 1)
        return FileError(io, inPath,
                         "unsupported WAV format: " + std::to_string(pcm.channels) + " channels, need mono");
    if (rate == 0)
        rate = pcm.sampleRate;
    input.clear();
    input.shrink_to_fit();

    const std::vector<uint8_t> file =
        EncodeQbxFile(pcm.samples.data(), pcm.samples.size(), static_cast<int>(bits), static_cast<uint32_t>(rate));
    OutputFile out;
    if (!out.Open(outPath, io.out, &error))
        return FileError(io, outPath, error);
    out.Write(file.data(), file.size());
    if (!out.Commit(&error))
        return FileError(io, outPath, error);
    return kExitOk;
}

}  // namespace qbx
