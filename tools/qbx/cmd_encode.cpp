/*
 * Encodes a mono WAV stream into a QBX file in a single pass from front to back. RunEncode checks
 * the options, opens the input and reads the WAV start before it opens the output, so an unusable
 * input leaves the output alone. From then on each chunk is read, turned into samples, coded and
 * written, with the encoder carrying its state from chunk to chunk. The encoder's Finish must
 * follow the last samples, and Commit must follow everything.
 */
#include <ostream>

#include "reader/qbx_format.h"
#include "tools/qbx/cli_args.h"
#include "tools/qbx/command_util.h"
#include "tools/qbx/commands.h"
#include "tools/qbx/file_io.h"
#include "tools/qbx/qbx_writer.h"
#include "tools/qbx/wav_file.h"

namespace qbx {

namespace {

    // Built at run time from the coder's rate table helpers, so the widths and bit rates named
    // here follow the table.
    std::string EncodeHelp()
    {
        return "usage: qbx encode --bits " + CodeBitsChoices() +
               " [--rate HZ] IN.wav OUT.qbx\n"
               "Encodes 16-bit mono PCM into a QBX voice file with " +
               adpcm::RateList(&adpcm::RateRow::codeBits, "-, ", "- or ") +
               "-bit ADPCM\n"
               "code words (" +
               BitRatesInWords() +
               " kbit/s at 8000 samples per second).\n"
               "  --bits N    code-word width\n"
               "  --rate HZ   sample rate recorded in the file (default: the WAV file's);\n"
               "              the samples are not resampled\n"
               "IN.wav may be - for standard input (a pipe, say), OUT.qbx - for\n"
               "standard output; a named IN.wav must be a regular file. The WAV file\n"
               "is read front to back in constant memory. OUT.qbx replaces an existing\n"
               "file only once complete; a device or a pipe is written into, and OUT.qbx\n"
               "may not be IN.wav.\n";
    }

    // Bytes of WAV samples read at a time.
    constexpr size_t kEncodeChunk = size_t {64} * 1024;

}  // namespace

int RunEncode(const std::vector<std::string>& args, Console& io)
{
    ParsedArgs a;
    std::string error;
    if (!ParseArgs(args, {{"--bits", true}, {"--rate", true}, {"--help", false}, {"-h", false}}, &a, &error))
        return UsageError(io, "encode", error);
    if (a.Has("--help") || a.Has("-h")) {
        io.out << EncodeHelp();
        return kExitOk;
    }
    int bits = 0;
    if (const int status = ParseCodeBits(io, "encode", a, &bits); status != kExitOk)
        return status;
    // Zero stands for "not given"; the accepted range starts at 1, so no argument can produce it.
    unsigned long rate = 0;
    if (a.Has("--rate") && !ParseUnsigned(a.values["--rate"], 1, 1000000, &rate))
        return UsageError(io, "encode", "--rate must be a sample rate from 1 to 1000000");
    if (a.operands.size() != 2)
        return UsageError(io, "encode", "expected IN.wav and OUT.qbx");
    const std::string& inPath = a.operands[0];
    const std::string& outPath = a.operands[1];

    // Front to back, in constant memory: the WAV file may come from a pipe
    // and be as long as a RIFF file can be.
    InputStream in;
    if (!in.Open(inPath, io.in, &error))
        return FileError(io, inPath, error);
    WavFormat format;
    uint32_t claimed = 0;
    if (!ReadWavStart(in, &format, &claimed, &error))
        return FileError(io, inPath, error);
    if (format.channels != 1)
        return FileError(io, inPath,
                         "unsupported WAV format: " + std::to_string(format.channels) + " channels, need mono");
    // Only the recorded rate changes with --rate; the samples are coded as they come.
    if (rate == 0)
        rate = format.sampleRate;

    OutputFile out;
    // Takes the input stream too, so that the output can be checked against it.
    if (!OpenOutputFor(in, outPath, io, &out, &error))
        return FileError(io, OutputName(outPath), error);
    // Written before any sample is read, as a pipe offers no way back to the start.
    QbxEncoder encoder(bits, static_cast<uint32_t>(rate));
    const std::vector<uint8_t> header = encoder.Header();
    out.Write(header.data(), header.size());
    // The samples, as far as the data chunk goes; an odd last byte is no sample.
    std::vector<uint8_t> chunk(kEncodeChunk);
    std::vector<int16_t> samples(kEncodeChunk / 2);
    std::vector<uint8_t> codes;
    codes.reserve(kEncodeChunk);
    // Counts down the bytes the data chunk claims, so chunks that follow it are not coded as
    // sound.
    uint64_t left = claimed;
    while (left >= 2) {
        size_t got = 0;
        // Asks for an even number of bytes: with 5 left it reads 4, and the remaining 1 ends the
        // loop. The full chunk size is even already.
        const size_t ask = left < chunk.size() ? static_cast<size_t>(left) & ~size_t {1} : chunk.size();
        if (!in.Read(chunk.data(), ask, &got, &error))
            return FileError(io, inPath, error);
        const size_t count = got / 2;
        for (size_t i = 0; i < count; ++i)
            samples[i] = static_cast<int16_t>(qbxformat::LoadLe16(chunk.data() + 2 * i));
        // The buffer is emptied for each chunk but keeps its storage.
        codes.clear();
        encoder.Put(samples.data(), count, &codes);
        out.Write(codes.data(), codes.size());
        left -= got;
        // A short read is the end of the input. A WAV cut off before its claimed size is encoded
        // as far as it goes, and an input that yields nothing more cannot loop forever.
        if (got < ask)
            break;
    }
    codes.clear();
    // Collects what the encoder still holds after the last chunk; this runs even when there were
    // no samples.
    encoder.Finish(&codes);
    out.Write(codes.data(), codes.size());
    if (!out.Commit(&error))
        return FileError(io, OutputName(outPath), error);
    return kExitOk;
}

}  // namespace qbx
