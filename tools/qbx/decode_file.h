// Decoding one QBX file into one WAV file, for qbx decode.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "reader/qbx_file_reader.h"
#include "tools/qbx/file_io.h"

namespace qbx {

// What went wrong with one file, and which file it was.
struct DecodeFailure {
    std::string file;
    std::string message;
};

// Opens inPath with reader and decodes all of its voice data into the WAV
// file outPath ("-" writes to stdoutStream). The WAV appears only when every
// code word was decoded; otherwise there is no output file and the failure
// names the file at fault. A file that holds no code word is a failure too:
// an empty WAV is no recording. The output obeys rules, and is never the
// input itself.
std::optional<DecodeFailure> DecodeQbxToWav(CQbxFileReader& reader, const std::string& inPath,
                                            const std::string& outPath, std::ostream& stdoutStream,
                                            const OutputRules& rules = {});

}  // namespace qbx
