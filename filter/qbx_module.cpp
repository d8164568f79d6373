// The module: its class table with the filter's setup record, and its
// registration table, which lists every entry the module writes to the
// registry. Both registration entry points walk that one table.
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>

#include <new>
#include <vector>

#include "filter/qbx_source_filter.h"
#include "framework/com_object.h"
#include "framework/registration.h"
#include "hvcomponent.h"
#include "mediafoundation/mf_classes.h"
#include "winreg/reg_key.h"

namespace {

const WCHAR kFilterName[] = L"Halvern QBX Filter";

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {
    {&MEDIATYPE_Audio, &GUID_NULL},
};

const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, const_cast<LPWSTR>(L"Input"), 1,
     kOutputTypes},
};

const AMOVIESETUP_FILTER kFilterSetup = {
    &CLSID_QbxSourceFilter, kFilterName, MERIT_UNLIKELY, 1, kPins,
};

}  // namespace

// The DirectShow filter, and for Media Foundation players and the shell the
// byte-stream handler and the property handler (mediafoundation/).
extern const FactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_QbxSourceFilter, CreateSourceFilter, nullptr, &kFilterSetup},
    {L"Halvern QBX Byte Stream Handler", &CLSID_QbxByteStreamHandler, CreateByteStreamHandler, nullptr, nullptr},
    {L"Halvern QBX Property Handler", &CLSID_QbxPropertyHandler, CreatePropertyHandler, nullptr, nullptr},
};
extern const int g_TemplateCount = 3;

namespace {

// The maker's component registry.
const char kComponentName[] = "Halvern Tavik Voice File Source Filter";
const char kComponentCategory[] = "CATEGORY_Decoder";

// The platform's source-filter lookup by the bytes a file starts with:
//
//   HKEY_CLASSES_ROOT\Media Type\{stream}\{qbx}
//       "0" = "0,4,,51425820"   (offset, length, mask, bytes: "QBX ")
//       "Source Filter" = {filter}
//
// There is deliberately no "Media Type\Extensions\.qbx" key: some graph
// builders take an extension key as a request for the generic file source
// and never look at the check bytes then, which would leave .qbx files
// unplayable. The check bytes find the filter for every name, .qbx included.
//
// {6C1A4E83-2B9D-4F57-A0E2-5D8B3C7F9146}: the subtype under which QBX files
// are entered in the check-bytes table.
const GUID kQbxFileSubtype = {0x6c1a4e83, 0x2b9d, 0x4f57, {0xa0, 0xe2, 0x5d, 0x8b, 0x3c, 0x7f, 0x91, 0x46}};
const char kCheckBytes[] = "0,4,,51425820";

// MCI programs choose their device by the file's extension; the platform's
// "mpegvideo" device plays through a filter graph, which finds this filter.
const char kMciExtensions[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\MCI Extensions";

HRESULT ComponentEntry(BOOL registering)
{
    const tagHVINTRFCRESULT result =
        registering ? HVRegisterServer(ModuleInstance(), CLSID_QbxSourceFilter, kComponentName, kComponentCategory,
                                       nullptr, nullptr)
                    : HVUnregisterServer(CLSID_QbxSourceFilter, kComponentCategory, nullptr, nullptr);
    return result == HVIR_SUCCESS ? S_OK : E_FAIL;
}

// The component library's key for this module's component.
std::string ComponentKey()
{
    char path[1024];
    unsigned long needed = 0;
    if (HVQueryRegistrySubKeyNameForComponent(CLSID_QbxSourceFilter, path, sizeof path, &needed) != HVIR_SUCCESS)
        return std::string();
    return path;
}

// Everything registration writes, in the order it writes it. Each 32- and
// 64-bit module writes the registry view of its own kind, where the players
// of its kind look.
std::vector<RegistrationRow> ModuleRegistration()
{
    const std::string filter = winreg::GuidString(CLSID_QbxSourceFilter);
    const std::string lookup =
        "Media Type\\" + winreg::GuidString(MEDIATYPE_Stream) + "\\" + winreg::GuidString(kQbxFileSubtype);
    std::vector<RegistrationRow> rows = {
        // A failure in the maker's component registry (too few rights, say)
        // must not keep the filter from being registered. Unregistering the
        // component removes its key with every value in it.
        Ignored(CustomRow(ComponentEntry)),
        Ignored(InEarlierKey(StringValueRow(HKEY_LOCAL_MACHINE, ComponentKey(), "Media Format", "qbx"))),
        // COM classes first, then their filter entries.
        ClassTableRow(),
        // Without these a player's graph builder would not find the filter.
        StringValueRow(HKEY_CLASSES_ROOT, lookup, "0", kCheckBytes),
        StringValueRow(HKEY_CLASSES_ROOT, lookup, "Source Filter", filter),
        // A device another program chose for .qbx files stays its choice.
        StringValueRow(HKEY_LOCAL_MACHINE, kMciExtensions, "qbx", "MPEGVideo", RegistrationRow::ValueOwner::Shared),
    };
    // Media Foundation's byte-stream handler keys and the shell's property
    // handler key, for the classes of the class table.
    const std::vector<RegistrationRow> modern = MediaFoundationRegistration();
    rows.insert(rows.end(), modern.begin(), modern.end());
    return rows;
}

HRESULT RegisterModuleTable(BOOL registering)
{
    try {
        return RegisterRows(ModuleRegistration(), registering);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

STDAPI DllRegisterServer() { return RegisterModuleTable(TRUE); }

STDAPI DllUnregisterServer() { return RegisterModuleTable(FALSE); }
