// Opening QBX files for the commands, with the reasons for a refusal spelled
// out for people.
#pragma once

#include <string>

#include "reader/qbx_file_reader.h"
#include "tools/qbx/platform.h"

namespace qbx {

// Opens path with the reader and positions it at the start of the voice
// data. Only a regular file is opened (never a pipe or a device, which
// could wait or cannot be read twice). On failure returns false with a
// one-line reason such as "not a QBX file: bad magic", "no format chunk",
// "truncated header", "cannot open: No such file or directory" or "not a
// regular file (...)". *id, when given, receives the file's identity.
bool OpenQbxFile(CQbxFileReader& reader, const std::string& path, std::string* error, platform::FileId* id = nullptr);

}  // namespace qbx
