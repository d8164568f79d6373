// Source-filter lookup under HKEY_CLASSES_ROOT\Media Type:
//
//   Media Type\{stream}\{qbx}
//       "0" = "0,4,,51425820"   (offset, length, mask, bytes: "QBX ")
//       "Source Filter" = {filter}
//
// There is deliberately no "Media Type\Extensions\.qbx" key: some graph
// builders take an extension key as a request for the generic file source
// and never look at the check bytes then, which would leave .qbx files
// unplayable. The check bytes find the filter for every name, .qbx included.
#include "filter/source_lookup.h"

#include <uuids.h>

#include <string>

const GUID MEDIASUBTYPE_QbxVoiceFile = {0x6c1a4e83, 0x2b9d, 0x4f57, {0xa0, 0xe2, 0x5d, 0x8b, 0x3c, 0x7f, 0x91, 0x46}};

namespace {

const char kCheckBytes[] = "0,4,,51425820";

std::string GuidText(REFGUID guid)
{
    WCHAR wide[40];
    char text[40] = {};
    StringFromGUID2(guid, wide, 40);
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    return text;
}

std::string PatternKey()
{
    return "Media Type\\" + GuidText(MEDIATYPE_Stream) + "\\" + GuidText(MEDIASUBTYPE_QbxVoiceFile);
}

LONG SetString(HKEY key, const char* name, const std::string& value)
{
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

}  // namespace

HRESULT RegisterSourceLookup(REFCLSID sourceClsid)
{
    HKEY key;
    LONG error =
        RegCreateKeyExA(HKEY_CLASSES_ROOT, PatternKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(error);
    error = SetString(key, "0", kCheckBytes);
    if (error == ERROR_SUCCESS)
        error = SetString(key, "Source Filter", GuidText(sourceClsid));
    RegCloseKey(key);
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

HRESULT UnregisterSourceLookup()
{
    const LONG error = RegDeleteKeyA(HKEY_CLASSES_ROOT, PatternKey().c_str());
    return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(error);
}
