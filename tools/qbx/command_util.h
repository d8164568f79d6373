// Helpers shared by the command implementations.
#pragma once

#include <ostream>
#include <string>

#include "tools/qbx/commands.h"

namespace qbx {

// "qbx: FILE: message"; returns kExitFailure.
inline int FileError(Console& io, const std::string& file, const std::string& message)
{
    io.err << "qbx: " << (file == "-" ? "standard input/output" : file) << ": " << message << '\n';
    return kExitFailure;
}

// "qbx COMMAND: message (see qbx COMMAND --help)"; returns kExitUsage.
inline int UsageError(Console& io, const std::string& command, const std::string& message)
{
    io.err << "qbx " << command << ": " << message << " (see qbx " << command << " --help)\n";
    return kExitUsage;
}

}  // namespace qbx
