// Helpers shared by the command implementations.
#pragma once

#include <ostream>
#include <string>

#include "tools/qbx/commands.h"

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

}  // namespace qbx
