// Source-filter lookup entries under HKEY_CLASSES_ROOT\Media Type.
//
//   Media Type\Extensions\.qbx
//       "Source Filter" = {filter}, "Media Type" = {stream}, "Subtype" = {qbx}
//   Media Type\{stream}\{qbx}
//       "0" = "0,4,,51425820"   (offset, length, mask, bytes: "QBX ")
//       "Source Filter" = {filter}
#include "filter/source_lookup.h"

#include <objbase.h>
#include <uuids.h>

#include <cstring>
#include <string>

const GUID MEDIASUBTYPE_QbxVoiceFile = {0x6c1a4e83, 0x2b9d, 0x4f57, {0xa0, 0xe2, 0x5d, 0x8b, 0x3c, 0x7f, 0x91, 0x46}};

namespace {

const char kExtensionKey[] = "Media Type\\Extensions\\.qbx";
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

// Creates subkey under HKEY_CLASSES_ROOT and sets its values.
LONG WriteKey(const std::string& subkey, const std::pair<const char*, std::string>* values, int count)
{
    HKEY key;
    LONG error = RegCreateKeyExA(HKEY_CLASSES_ROOT, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                 &key, nullptr);
    if (error != ERROR_SUCCESS)
        return error;
    for (int i = 0; i < count && error == ERROR_SUCCESS; ++i)
        error = SetString(key, values[i].first, values[i].second);
    RegCloseKey(key);
    return error;
}

bool NamesSource(const char* subkey, const std::string& clsidText)
{
    char value[64] = {};
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const LONG error =
        RegQueryValueExA(key, "Source Filter", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return error == ERROR_SUCCESS && type == REG_SZ && lstrcmpiA(value, clsidText.c_str()) == 0;
}

LONG DeleteLeafKey(const char* subkey)
{
    const LONG error = RegDeleteKeyA(HKEY_CLASSES_ROOT, subkey);
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

} // namespace

HRESULT RegisterSourceLookup(REFCLSID sourceClsid)
{
    const std::string source = GuidText(sourceClsid);
    const std::pair<const char*, std::string> extension[] = {
        {"Source Filter", source},
        {"Media Type", GuidText(MEDIATYPE_Stream)},
        {"Subtype", GuidText(MEDIASUBTYPE_QbxVoiceFile)},
    };
    LONG error = WriteKey(kExtensionKey, extension, 3);
    if (error != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(error);

    const std::pair<const char*, std::string> pattern[] = {
        {"0", kCheckBytes},
        {"Source Filter", source},
    };
    error = WriteKey(PatternKey(), pattern, 2);
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

HRESULT UnregisterSourceLookup(REFCLSID sourceClsid)
{
    LONG error = ERROR_SUCCESS;
    if (NamesSource(kExtensionKey, GuidText(sourceClsid)))
        error = DeleteLeafKey(kExtensionKey);
    const LONG patternError = DeleteLeafKey(PatternKey().c_str());
    if (error == ERROR_SUCCESS)
        error = patternError;
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}
