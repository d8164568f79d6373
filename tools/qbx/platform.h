// The few things the tool needs from the operating system that the C++
// standard library does not give portably. One implementation file per
// platform: platform_posix.cpp, platform_win32.cpp.
#pragma once

#include <string>

namespace qbx::platform {

// Characters that end a directory name in a path.
extern const std::string kPathSeparators;

// Moves the file `from` to `to`, replacing `to` if it exists, in one step as
// far as the file system allows. On failure returns false and describes the
// reason in *error.
bool RenameOver(const std::string& from, const std::string& to, std::string* error);

// Switches standard input and output to binary mode (no newline translation).
void SetBinaryStdio();

// A short text that differs between processes, used to name temporary files.
std::string ProcessTag();

// Number of threads worth running for CPU-bound work (at least 1).
unsigned CoreCount();

// True when `path` names an existing directory.
bool IsDirectory(const std::string& path);

// A form of `path` that is the same for every spelling the file system takes
// for the same name: the path itself where names are case-sensitive; upper
// case with one kind of separator where they are not.
std::string PathKey(const std::string& path);

}  // namespace qbx::platform
