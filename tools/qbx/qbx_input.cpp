#include "tools/qbx/qbx_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/qbx/platform.h"

namespace qbx {

bool OpenQbxFile(CQbxFileReader& reader, const std::string& path, std::string* error)
{
    if (path.size() > CQbxFileReader::kMaxPathLength) {
        *error = "cannot open: path longer than " + std::to_string(CQbxFileReader::kMaxPathLength) + " bytes";
        return false;
    }
    if (platform::IsDirectory(path)) {
        *error = "cannot open: is a directory";
        return false;
    }
    const QbxReaderResult result = reader.Open(path.c_str());
    if (result == ReaderOk) {
        reader.SeekPercent(0);
        return true;
    }
    if (result == ReaderNoFile) {
        // The reader says only that the file would not open; the system
        // says why.
        errno = 0;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f != nullptr)
            std::fclose(f);
        *error = std::string("cannot open: ") + (f != nullptr ? "refused" : std::strerror(errno));
        return false;
    }
    *error = reader.FaultText();
    return false;
}

}  // namespace qbx
