// Self-registration: COM class keys and filter registry entries.
#include "framework/registration.h"

#include <uuids.h>

#include <new>
#include <string>

#include "framework/com_ptr.h"
#include "winreg/reg_key.h"

namespace {

// Writes and removes the registry entries that make a module's classes and filters known to the
// system. RegisterRows walks a table of rows and hands each to ApplyRow, which either writes or
// removes a single value, runs the row's own function, or calls RegisterModule for the whole class
// table. RegisterModule covers COM class keys and filter mapper entries, and its order matters:
// keys come first when registering and last when unregistering. Registry helpers pass Win32 codes
// upwards, and these become HRESULTs before they reach the row loop. The row builders only fill in
// records and touch no registry key.
const HRESULT kMapperNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

HRESULT NotFoundIsSuccess(HRESULT hr) { return hr == kMapperNotFound ? S_OK : hr; }

// A wide string in the system's ANSI code page.
std::string Narrow(const WCHAR* text)
{
    // The length -1 makes the count include the terminating NUL, so L"abc" gives 4; the string is
    // filled at that size and then cut back to 3 characters. A failed conversion yields an empty
    // string.
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &narrow[0], size, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(size) - 1);
    return narrow;
}

// "CLSID\{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::string ClassKeyName(REFCLSID clsid) { return "CLSID\\" + winreg::GuidString(clsid); }

// The per-object mapper pass of IAMovieSetup, in its own COM initialisation.
HRESULT RunSetupMapper(const AMOVIESETUP_FILTER* setup, BOOL registering)
{
    const HRESULT init = CoInitialize(nullptr);
    HRESULT hr;
    {
        // The inner scope releases the mapper before CoUninitialize, since an interface must not
        // be released once its apartment is gone.
        ComPtr<IFilterMapper> mapper;
        hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, mapper.PutVoid());
        if (SUCCEEDED(hr))
            hr = RegisterWithMapper1(setup, mapper.Get(), registering);
    }
    CoFreeUnusedLibraries();
    // Only a successful CoInitialize, S_FALSE included, is balanced. If the thread already has
    // another concurrency model the call fails, but COM is still usable there, so the work goes
    // ahead without an uninitialise.
    if (SUCCEEDED(init))
        CoUninitialize();
    return hr;
}

}  // namespace

HRESULT WriteServerKeys(REFCLSID clsid, const WCHAR* name, const WCHAR* modulePath, const WCHAR* threadingModel,
                        const WCHAR* serverKey)
{
    winreg::Key classKey;
    // Each step runs only while error is still ERROR_SUCCESS, so the first failure is what gets
    // returned. Keys and values written before it stay in place.
    LONG error = classKey.Create(HKEY_CLASSES_ROOT, ClassKeyName(clsid).c_str(), KEY_WRITE);
    if (error == ERROR_SUCCESS)
        error = classKey.SetString(nullptr, Narrow(name));
    winreg::Key server;
    if (error == ERROR_SUCCESS)
        error = server.Create(classKey.get(), Narrow(serverKey).c_str(), KEY_WRITE);
    if (error == ERROR_SUCCESS)
        error = server.SetString(nullptr, Narrow(modulePath));
    if (error == ERROR_SUCCESS)
        error = server.SetString("ThreadingModel", Narrow(threadingModel));
    return HRESULT_FROM_WIN32(error);
}

HRESULT DeleteKeyTree(HKEY parent, const char* subkey)
{
    if (!subkey || !*subkey)
        return E_FAIL;
    // As far as rights allow: a key is taken with whatever access is granted.
    winreg::DeleteTree(parent, subkey, MAXIMUM_ALLOWED);
    return S_OK;
}

HRESULT RemoveServerKeys(REFCLSID clsid)
{
    DeleteKeyTree(HKEY_CLASSES_ROOT, ClassKeyName(clsid).c_str());
    return S_OK;
}

HRESULT UpdateServerKeys(const WCHAR* modulePath, BOOL registering)
{
    HRESULT hr = S_OK;
    // Removal reports S_OK for each row, so only registering can leave this loop early.
    for (int i = 0; i < g_TemplateCount && SUCCEEDED(hr); ++i) {
        const FactoryTemplate& row = g_Templates[i];
        hr = registering ? WriteServerKeys(*row.clsid, row.name, modulePath, L"Both", L"InprocServer32")
                         : RemoveServerKeys(*row.clsid);
    }
    return hr;
}

HRESULT RegisterWithMapper2(const AMOVIESETUP_FILTER* setup, IFilterMapper2* mapper, BOOL registering)
{
    if (!setup)
        return S_FALSE;
    // Every registration starts from a clean entry, so registering twice
    // leaves one.
    HRESULT hr = mapper->UnregisterFilter(nullptr, nullptr, *setup->clsID);
    if (registering) {
        REGFILTER2 filter = {};
        // Version 1 selects the cPins/rgPins form of the structure, which takes the setup record's
        // pin array as it is.
        filter.dwVersion = 1;
        filter.dwMerit = setup->dwMerit;
        filter.cPins = setup->nPins;
        filter.rgPins = setup->lpPin;
        hr = mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, nullptr, nullptr, &filter);
    }
    return NotFoundIsSuccess(hr);
}

HRESULT RegisterWithMapper1(const AMOVIESETUP_FILTER* setup, IFilterMapper* mapper, BOOL registering)
{
    if (!setup)
        return S_FALSE;
    const CLSID& clsid = *setup->clsID;
    HRESULT hr = mapper->UnregisterFilter(clsid);
    if (!registering)
        return NotFoundIsSuccess(hr);

    hr = mapper->RegisterFilter(clsid, setup->strName, setup->dwMerit);
    // The filter is registered before its pins and each pin before its media types, because the
    // later calls refer to the earlier entries by class id and pin name. Two pins with two types
    // each make 1 + 2 + 4 = 7 calls. Both loops test hr, so a failure in a type ends the pin loop
    // as well.
    for (UINT p = 0; p < setup->nPins && SUCCEEDED(hr); ++p) {
        const AMOVIESETUP_PIN& pin = setup->lpPin[p];
        // The setup record may leave this pointer null, while the mapper takes the class id by
        // value; GUID_NULL stands for no particular filter.
        const CLSID connectsToFilter = pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL;
        hr = mapper->RegisterPin(clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany, connectsToFilter,
                                 pin.strConnectsToPin);
        for (UINT t = 0; t < pin.nMediaTypes && SUCCEEDED(hr); ++t) {
            const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
            hr = mapper->RegisterPinType(clsid, pin.strName, *type.clsMajorType, *type.clsMinorType);
        }
    }
    return NotFoundIsSuccess(hr);
}

HRESULT RegisterModule(BOOL registering)
{
    char nameA[MAX_PATH];
    const DWORD length = GetModuleFileNameA(ModuleInstance(), nameA, MAX_PATH);
    // A cut-off path would register a module that does not exist.
    if (length == 0 || length >= MAX_PATH) {
        const DWORD error = GetLastError();
        // The last error may be 0 after a cut-off path, and converting 0 would report success. The
        // fallback, 122, gives 0x8007007A instead.
        return static_cast<HRESULT>(0x80070000u | (error ? error : ERROR_INSUFFICIENT_BUFFER));
    }
    WCHAR path[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, nameA, -1, path, MAX_PATH);

    if (registering) {
        const HRESULT hr = UpdateServerKeys(path, TRUE);
        if (FAILED(hr))
            return hr;
    }

    const HRESULT init = CoInitialize(nullptr);
    HRESULT hr;
    {
        // The mappers go before COM does.
        ComPtr<IFilterMapper2> mapper2;
        ComPtr<IFilterMapper> mapper1;
        hr =
            CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper2.PutVoid());
        // The older mapper is created only when the newer one is unavailable. If both fail, hr
        // keeps the second failure, the loop below does not run, and unregistering leaves the COM
        // keys alone.
        if (FAILED(hr))
            hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                  mapper1.PutVoid());
        for (int i = 0; SUCCEEDED(hr) && i < g_TemplateCount; ++i) {
            const AMOVIESETUP_FILTER* setup = g_Templates[i].setup;
            // A row without a setup record has COM keys but no filter entry, so it is skipped. A
            // non-null mapper2 tells which of the two mappers was obtained.
            if (setup)
                hr = mapper2 ? RegisterWithMapper2(setup, mapper2.Get(), registering)
                             : RegisterWithMapper1(setup, mapper1.Get(), registering);
        }
    }
    CoFreeUnusedLibraries();
    if (SUCCEEDED(init))
        CoUninitialize();

    // The COM keys go last, and only once the filter entries are gone.
    if (!registering && SUCCEEDED(hr))
        hr = UpdateServerKeys(path, FALSE);
    return hr;
}

HRESULT FilterSetupRegister(const AMOVIESETUP_FILTER* setup)
{
    if (!setup)
        return S_FALSE;
    RunSetupMapper(setup, TRUE);
    return S_OK;
}

HRESULT FilterSetupUnregister(const AMOVIESETUP_FILTER* setup)
{
    if (!setup)
        return S_FALSE;
    // The mapper helper has already turned its own "not found" into success; applying the rule
    // here gives the same treatment to that code when it comes from creating the mapper.
    return NotFoundIsSuccess(RunSetupMapper(setup, FALSE));
}

// ---------------------------------------------------------------------------
// The registration table.

RegistrationRow ClassTableRow() { return RegistrationRow {}; }

RegistrationRow StringValueRow(HKEY root, std::string key, std::string name, std::string text,
                               RegistrationRow::ValueOwner valueOwner)
{
    RegistrationRow row;
    row.kind = RegistrationRow::Kind::StringValue;
    row.root = root;
    row.key = std::move(key);
    row.name = std::move(name);
    row.text = std::move(text);
    row.valueOwner = valueOwner;
    return row;
}

RegistrationRow DwordValueRow(HKEY root, std::string key, std::string name, DWORD number)
{
    RegistrationRow row;
    row.kind = RegistrationRow::Kind::DwordValue;
    row.root = root;
    row.key = std::move(key);
    row.name = std::move(name);
    row.number = number;
    return row;
}

RegistrationRow CustomRow(HRESULT (*apply)(BOOL registering))
{
    RegistrationRow row;
    row.kind = RegistrationRow::Kind::Custom;
    row.apply = apply;
    return row;
}

// Takes a copy and returns it changed, as Ignored does, so the two can be nested around any row
// builder.
RegistrationRow InEarlierKey(RegistrationRow row)
{
    row.keyOwner = RegistrationRow::KeyOwner::Earlier;
    return row;
}

RegistrationRow Ignored(RegistrationRow row)
{
    row.failure = RegistrationRow::Failure::Ignored;
    return row;
}

namespace {

// Query access is needed to compare the data a value holds, set access to write or delete it.
const REGSAM kValueAccess = KEY_QUERY_VALUE | KEY_SET_VALUE;

// The pointer belongs to row.name, so it is valid only while the row lives unchanged. Null names
// the key's default value.
const char* ValueName(const RegistrationRow& row) { return row.name.empty() ? nullptr : row.name.c_str(); }

// Whether the key's value holds exactly the row's data, and whether it
// exists at all.
struct Holding {
    bool present = false;
    bool ours = false;
};

Holding HeldValue(const winreg::Key& key, const RegistrationRow& row)
{
    Holding held;
    // Asks for neither type nor data, so a value of any type counts as present. Whether it is the
    // row's is decided below by exact comparison: "Both" and "both" differ.
    held.present = RegQueryValueExA(key.get(), ValueName(row), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    if (!held.present)
        return held;
    if (row.kind == RegistrationRow::Kind::StringValue) {
        std::string text;
        held.ours = key.GetString(ValueName(row), text) == ERROR_SUCCESS && text == row.text;
    } else {
        DWORD number = 0;
        held.ours = key.GetDword(ValueName(row), number) == ERROR_SUCCESS && number == row.number;
    }
    return held;
}

LONG WriteValue(const RegistrationRow& row)
{
    // An empty path would name the root key itself.
    if (row.key.empty())
        return ERROR_BADKEY;
    winreg::Key key;
    // Opening instead of creating makes a row in an earlier row's key fail when that key is
    // missing, rather than leave behind a key that no row would remove.
    LONG status = row.keyOwner == RegistrationRow::KeyOwner::Row ? key.Create(row.root, row.key.c_str(), kValueAccess)
                                                                 : key.Open(row.root, row.key.c_str(), kValueAccess);
    if (status != ERROR_SUCCESS)
        return status;
    // A shared value is written when it is absent or already holds the row's data. With row text
    // "A" and a held "B", the row succeeds without writing, and RemoveValue later leaves "B" alone
    // by the same comparison.
    if (row.valueOwner == RegistrationRow::ValueOwner::Shared) {
        const Holding held = HeldValue(key, row);
        if (held.present && !held.ours)
            return ERROR_SUCCESS;  // another program's
    }
    return row.kind == RegistrationRow::Kind::StringValue ? key.SetString(ValueName(row), row.text)
                                                          : key.SetDword(ValueName(row), row.number);
}

LONG RemoveValue(const RegistrationRow& row)
{
    // A value in an earlier row's key goes with that key.
    if (row.keyOwner == RegistrationRow::KeyOwner::Earlier)
        return ERROR_SUCCESS;
    if (row.key.empty())
        return ERROR_BADKEY;
    winreg::Key key;
    LONG status = key.Open(row.root, row.key.c_str(), kValueAccess);
    // A missing key means there is nothing left to remove, so unregistering twice succeeds.
    if (status == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS)
        return status;
    // Data that is not the row's was put there by another program since.
    if (HeldValue(key, row).ours)
        status = key.DeleteValue(ValueName(row));
    // Like every prune of an empty key, this one never fails an unregistration.
    if (status == ERROR_SUCCESS && key.IsEmpty()) {
        // The handle is closed first because a deleted key lingers until its last open handle is
        // gone.
        key.Close();
        RegDeleteKeyA(row.root, row.key.c_str());
    }
    return status;
}

HRESULT ApplyRow(const RegistrationRow& row, BOOL registering)
{
    switch (row.kind) {
    case RegistrationRow::Kind::ClassTable: return RegisterModule(registering);
    case RegistrationRow::Kind::StringValue:
    case RegistrationRow::Kind::DwordValue: return HRESULT_FROM_WIN32(registering ? WriteValue(row) : RemoveValue(row));
    case RegistrationRow::Kind::Custom: return row.apply ? row.apply(registering) : E_POINTER;
    }
    return E_UNEXPECTED;
}

}  // namespace

HRESULT RegisterRows(std::span<const RegistrationRow> rows, BOOL registering)
{
    HRESULT result = S_OK;
    const std::size_t count = rows.size();
    for (std::size_t i = 0; i < count; ++i) {
        // With three rows, registering visits 0, 1, 2 and unregistering 2, 1, 0, so values in an
        // earlier row's key are passed before the row that removes that key.
        const RegistrationRow& row = rows[registering ? i : count - 1 - i];
        // Preset so that running out of memory while a row builds its strings counts as that row's
        // failure, and the exception does not leave through the entry point.
        HRESULT hr = E_OUTOFMEMORY;
        try {
            hr = ApplyRow(row, registering);
        } catch (const std::bad_alloc&) {
        }
        // Tested before result is touched, so an ignored row can neither replace an earlier
        // outcome nor stop the loop.
        if (row.failure == RegistrationRow::Failure::Ignored)
            continue;
        if (FAILED(result))
            continue;  // unregistering: the first failure stays the result
        // While unregistering, the outcomes S_OK, failure A, S_OK, failure B return A, and all
        // four rows have run. While registering, the loop ends at A and the rows already written
        // stay written.
        result = hr;
        if (FAILED(result) && registering)
            break;
    }
    return result;
}
