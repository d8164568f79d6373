// Opening QBX files for the commands, with the reasons for a refusal spelled
// out for people.
#pragma once

#include <string>

#include "reader/qbx_file_reader.h"

namespace qbx {

// Opens path with the reader and positions it at the start of the voice
// data. On failure returns false with a one-line reason such as "not a QBX
// file: bad magic", "no format chunk", "truncated header" or "cannot open:
// No such file or directory".
bool OpenQbxFile(CQbxFileReader& reader, const std::string& path, std::string* error);

}  // namespace qbx
