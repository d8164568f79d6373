// The module: its class table with the filter's setup record, and the
// registration entry points.
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>

#include "filter/qbx_source_filter.h"
#include "filter/source_lookup.h"
#include "framework/com_object.h"
#include "framework/registration.h"
#include "hvcomponent.h"

namespace {

const char kComponentName[] = "Halvern Tavik Voice File Source Filter";
const char kComponentCategory[] = "CATEGORY_Decoder";
const char kComponentKey[] = "SOFTWARE\\Halvern Tech\\Component Installed\\{19BC9BD7-93D7-43fd-9C37-D74CEA1259ED}";
const char kMediaFormat[] = "qbx";

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {
    {&MEDIATYPE_Audio, &GUID_NULL},
};

const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, const_cast<LPWSTR>(L"Input"), 1,
     kOutputTypes},
};

const AMOVIESETUP_FILTER kFilterSetup = {
    &CLSID_QbxSourceFilter, L"Halvern QBX Filter", MERIT_UNLIKELY, 1, kPins,
};

}  // namespace

extern const FactoryTemplate g_Templates[] = {
    {L"Halvern QBX Filter", &CLSID_QbxSourceFilter, CreateSourceFilter, nullptr, &kFilterSetup},
};
extern const int g_TemplateCount = 1;

STDAPI DllRegisterServer()
{
    // The component registry is the maker's own; a failure there (too few
    // rights, say) must not keep the filter from being registered.
    HVRegisterServer(ModuleInstance(), CLSID_QbxSourceFilter, kComponentName, kComponentCategory, nullptr, nullptr);
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kComponentKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegSetValueExA(key, "Media Format", 0, REG_SZ, reinterpret_cast<const BYTE*>(kMediaFormat),
                       sizeof kMediaFormat);
        RegCloseKey(key);
    }

    HRESULT hr = RegisterModule(TRUE);
    if (FAILED(hr))
        return hr;
    // Without these a player's graph builder would not find the filter.
    return RegisterSourceLookup(CLSID_QbxSourceFilter);
}

STDAPI DllUnregisterServer()
{
    HVUnregisterServer(CLSID_QbxSourceFilter, kComponentCategory, nullptr, nullptr);
    UnregisterSourceLookup();
    return RegisterModule(FALSE);
}
