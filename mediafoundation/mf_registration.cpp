// The registry entries that make the platform use this folder's classes.
#include "mediafoundation/mf_classes.h"

#include "winreg/reg_key.h"

namespace {

const char kByteStreamHandlers[] = "SOFTWARE\\Microsoft\\Windows Media Foundation\\ByteStreamHandlers\\";
const char kPropertyHandlers[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\";
const char kHandlerDescription[] = "Halvern QBX voice recording source";

}  // namespace

std::vector<RegistrationRow> MediaFoundationRegistration()
{
    // The source resolver picks a handler by the file's extension or by the
    // content type of the stream; each key lists handlers by class id.
    const std::string handler = winreg::GuidString(CLSID_QbxByteStreamHandler);
    std::string byExtension = kByteStreamHandlers;
    byExtension += ".qbx";
    std::string byType = kByteStreamHandlers;
    byType += "audio/x-qbx";
    std::string properties = kPropertyHandlers;
    properties += ".qbx";
    return {
        StringValueRow(HKEY_LOCAL_MACHINE, byExtension, handler, kHandlerDescription),
        StringValueRow(HKEY_LOCAL_MACHINE, byType, handler, kHandlerDescription),
        // One property handler per extension: another program's stays.
        StringValueRow(HKEY_LOCAL_MACHINE, properties, "", winreg::GuidString(CLSID_QbxPropertyHandler),
                       RegistrationRow::ValueOwner::Shared),
    };
}
