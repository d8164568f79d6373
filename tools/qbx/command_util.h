// Helpers shared by the command implementations.
#pragma once

#include <ostream>
#include <string>

#include "codec/adpcm_rates.h"
#include "tools/qbx/cli_args.h"
#include "tools/qbx/commands.h"
#include "tools/qbx/file_io.h"

namespace qbx {

// The name of standard output in messages; "-" in a message is standard input.
inline const std::string kStandardOutputName = "standard output";

// "qbx: FILE: message"; returns kExitFailure.
inline int FileError(Console& io, const std::string& file, const std::string& message)
{
    io.err << "qbx: " << (file == "-" ? "standard input" : file) << ": " << message << '\n';
    return kExitFailure;
}

// The name of an output in messages.
inline std::string OutputName(const std::string& path) { return path == "-" ? kStandardOutputName : path; }

// Why info and decode refuse "-".
inline constexpr const char* kNotFromStandardInput = "a QBX file is read by name, not from standard input";

// "qbx COMMAND: message (see qbx COMMAND --help)"; returns kExitUsage.
inline int UsageError(Console& io, const std::string& command, const std::string& message)
{
    io.err << "qbx " << command << ": " << message << " (see qbx " << command << " --help)\n";
    return kExitUsage;
}

// Opens outPath ("-": standard output) for a command that reads the one
// input in, which the output may never be.
inline bool OpenOutputFor(const InputStream& in, const std::string& outPath, Console& io, OutputFile* out,
                          std::string* error)
{
    OutputRules rules;
    rules.inputs.push_back(in.Identity());
    rules.standardOutput = io.standardOutput;
    return out->Open(outPath, io.out, error, rules);
}

// The code widths of the rate table for usage lines ("3|4|5") and messages
// ("3, 4 or 5"), and their bit rates ("24, 32 or 40").
inline std::string CodeBitsChoices() { return adpcm::RateList(&adpcm::RateRow::codeBits, "|", "|"); }
inline std::string CodeBitsInWords() { return adpcm::RateList(&adpcm::RateRow::codeBits, ", ", " or "); }
inline std::string BitRatesInWords() { return adpcm::RateList(&adpcm::RateRow::kbitPerSecond, ", ", " or "); }

// --bits N of a command: *bits a width of the rate table, else a usage
// error (kExitUsage) for command; kExitOk when parsed.
inline int ParseCodeBits(Console& io, const std::string& command, ParsedArgs& a, int* bits)
{
    unsigned long value = 0;
    if (!a.Has("--bits"))
        return UsageError(io, command, "--bits is required");
    if (!ParseUnsigned(a.values["--bits"], 1, 64, &value) || adpcm::RateOfBits(static_cast<int>(value)) == nullptr)
        return UsageError(io, command, "--bits must be " + CodeBitsInWords());
    *bits = static_cast<int>(value);
    return kExitOk;
}

}  // namespace qbx
