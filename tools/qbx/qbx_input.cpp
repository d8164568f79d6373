#include "tools/qbx/qbx_input.h"

namespace qbx {

bool OpenQbxFile(CQbxFileReader& reader, const std::string& path, std::string* error, platform::FileId* id)
{
    const std::string notRegular = "not a regular file (a QBX file is read from a regular file)";
    // A pipe or a device is refused by its name alone: opening one could
    // wait for a writer, and reading it would consume what it holds.
    platform::Node node;
    std::string reason;
    if (platform::Inspect(path, &node, &reason)) {
        if (node.kind == platform::NodeKind::Other) {
            *error = notRegular;
            return false;
        }
        if (node.kind == platform::NodeKind::Directory) {
            *error = "cannot open: is a directory";
            return false;
        }
        if (id != nullptr)
            *id = node.id;
    }
    const int result = platform::OpenReader(reader, path);
    if (result == ReaderOk) {
        reader.SeekPercent(0);
        return true;
    }
    if (reader.Fault() == QbxFault::PathTooLong) {
        *error = "cannot open: path longer than " + std::to_string(CQbxFileReader::kMaxPathLength) + " bytes";
    } else if (reader.Fault() == QbxFault::CannotOpen) {
        // The reader says only that the file would not open; the system
        // says why (without waiting, whatever the name has become).
        platform::File probe;
        platform::FileId ignored;
        if (platform::OpenToRead(path, &probe, &ignored, error))
            *error = "cannot open: refused";
        else if (*error == "not a regular file")
            *error = notRegular;
    } else {
        *error = reader.FaultText();
    }
    return false;
}

}  // namespace qbx
