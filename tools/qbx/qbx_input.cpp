#include "tools/qbx/qbx_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "reader/qbx_format.h"
#include "tools/qbx/platform.h"

namespace qbx {

namespace {

    // The reader says only which class of fault it met; a second look at the
    // start of the file tells which one it was.
    std::string DescribeBadFile(const std::string& path, QbxReaderResult result)
    {
        using namespace qbxformat;
        errno = 0;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr)
            return std::string("cannot open: ") + std::strerror(errno);
        uint8_t header[kFileHeaderSize];
        const size_t got = std::fread(header, 1, sizeof header, f);
        const bool sized = std::fseek(f, 0, SEEK_END) == 0;
        const long size = sized ? std::ftell(f) : -1;
        std::fclose(f);
        if (result == ReaderReadFailed)
            return "read failed";
        if (got < kFileHeaderSize)
            return "truncated header";
        if (std::memcmp(header + kMagicOffset, kMagic, 4) != 0)
            return "not a QBX file: bad magic";
        const uint64_t chunkArea = LoadLe32(header + kChunkAreaSizeOffset);
        if (size >= 0 && kFileHeaderSize + chunkArea > static_cast<uint64_t>(size))
            return "truncated chunk area: it claims " + std::to_string(chunkArea) + " bytes";
        return "no format chunk";
    }

}  // namespace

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
        errno = 0;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f != nullptr)
            std::fclose(f);
        *error = std::string("cannot open: ") + (f != nullptr ? "refused" : std::strerror(errno));
        return false;
    }
    *error = DescribeBadFile(path, result);
    return false;
}

}  // namespace qbx
