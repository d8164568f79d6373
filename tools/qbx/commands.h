// The qbx commands. Each takes the arguments after its name and returns the
// process exit status: 0 success, 1 a file could not be processed, 2 a
// usage error. Errors go to `err` as one line each, "qbx: FILE: what".
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/qbx/platform.h"

namespace qbx {

struct Console {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    unsigned threads;  // for commands that work on several files at once
    // The file behind standard output when it is a regular file, so that
    // "-" is never an input written over.
    platform::FileId standardOutput = {};
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

int RunInfo(const std::vector<std::string>& args, Console& io);
int RunDecode(const std::vector<std::string>& args, Console& io);
int RunEncode(const std::vector<std::string>& args, Console& io);
int RunG726(const std::vector<std::string>& args, Console& io);

// Dispatches "qbx COMMAND ARGS..." (args without the program name).
int RunQbx(const std::vector<std::string>& args, Console& io);

}  // namespace qbx
