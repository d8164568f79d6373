/*
 * Prints a block of labelled format lines for each QBX file that opens, and reports the files that
 * cannot be read or played. Usage errors are settled for the whole command line before the first
 * file is opened; from then on a bad file only sets the exit status and the loop goes on. Each
 * path gets a fresh reader, and its format fields feed both the printed block and the playability
 * check, so an unplayable file is described on io.out and refused on io.err.
 */
#include <algorithm>
#include <cstdio>
#include <ostream>

#include "reader/qbx_file_reader.h"
#include "tools/qbx/cli_args.h"
#include "tools/qbx/command_util.h"
#include "tools/qbx/commands.h"
#include "tools/qbx/qbx_input.h"

namespace qbx {

namespace {

    constexpr const char* kInfoHelp = "usage: qbx info FILE...\n"
                                      "Shows the format of each QBX voice file: coding and code-word width,\n"
                                      "ADPCM rate, channels, sample rate, bits per sample, voice data size,\n"
                                      "sample count and duration. A file whose format cannot be played is\n"
                                      "shown and refused for the reason decode gives (exit status 1). Each\n"
                                      "FILE must be a regular file (not a pipe, a device or standard input).\n";

    // Fixed notation with the given number of decimals, without touching the stream's own
    // formatting. snprintf cuts a text longer than 63 characters.
    std::string Decimal(double value, int digits)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", digits, value);
        return text;
    }

    void PrintInfo(const std::string& path, const CQbxFileReader& reader, std::ostream& out)
    {
        const qbxformat::FormatFields f = reader.Format();
        const int bits = qbxformat::CodeWordBits(f.coding);
        double seconds = 0.0;
        reader.GetDurationSeconds(seconds);
        // Counts whole code words: 1000 bytes at 3 bits give 8000 / 3 = 2666 samples, the odd bits
        // dropped. A width of 0 means an unknown coding and must not reach the division.
        const uint64_t samples = bits == 0 ? 0 : uint64_t {8} * reader.DataSize() / bits;
        out << path << '\n';
        out << "  coding           " << f.coding;
        if (bits != 0)
            out << " (" << bits << "-bit code words)\n";
        else
            out << " (unknown, not decoded)\n";
        if (bits != 0) {
            // 8000 Hz at 4 bits prints as 32, 11025 Hz as 44.100: the cast drops the fraction, so
            // only a whole rate compares equal.
            const double kbits = static_cast<double>(f.sampleRate) * bits / 1000.0;
            out << "  ADPCM rate       "
                << (kbits == static_cast<double>(static_cast<uint64_t>(kbits)) ? Decimal(kbits, 0) : Decimal(kbits, 3))
                << " kbit/s\n";
        }
        out << "  channels         " << f.channels << '\n';
        out << "  sample rate      " << f.sampleRate << " Hz\n";
        out << "  bits per sample  " << f.bitsPerSample << '\n';
        out << "  voice data       " << reader.DataSize() << " bytes at offset " << reader.DataOffset() << '\n';
        out << "  samples          " << samples << '\n';
        out << "  duration         " << Decimal(seconds, 3) << " s\n";
    }

}  // namespace

int RunInfo(const std::vector<std::string>& args, Console& io)
{
    ParsedArgs a;
    std::string error;
    if (!ParseArgs(args, {{"--help", false}, {"-h", false}}, &a, &error))
        return UsageError(io, "info", error);
    if (a.Has("--help") || a.Has("-h")) {
        io.out << kInfoHelp;
        return kExitOk;
    }
    if (a.operands.empty())
        return UsageError(io, "info", "no file given");
    if (std::find(a.operands.begin(), a.operands.end(), "-") != a.operands.end())
        return UsageError(io, "info", kNotFromStandardInput);
    int status = kExitOk;
    bool first = true;
    for (const std::string& path : a.operands) {
        CQbxFileReader reader;
        if (!OpenQbxFile(reader, path, &error)) {
            status = FileError(io, path, error);
            continue;
        }
        if (!first)
            io.out << '\n';
        // Cleared only after a successful open, so a file that failed leaves no stray blank line.
        first = false;
        PrintInfo(path, reader, io.out);
        // Described all the same, but refused as decode and the filter refuse it.
        const qbxformat::FormatFields f = reader.Format();
        if (const QbxFault fault = CheckPlayableFormat(f); fault != QbxFault::None)
            status = FileError(io, path, DescribeFault(fault, f));
    }
    return status;
}

}  // namespace qbx
