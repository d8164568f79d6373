// Self-registration of an in-process server: the COM class keys of every row
// of the module's class table, the filter registry entries that the
// platform's filter mapper makes from the rows' setup records, and the
// module's registration table, which lists everything the module writes.
#pragma once

#include <objbase.h>
#include <strmif.h>

#include <span>
#include <string>

#include "framework/com_object.h"

// One entry of a module's registration table. The table lists everything the
// module writes, in the order registration writes it; RegisterRows walks it
// forwards to register and backwards to unregister, so each entry is removed
// by the row that wrote it.
struct RegistrationRow {
    enum class Kind {
        ClassTable,   // the COM class keys and filter entries of the whole class table (RegisterModule)
        StringValue,  // one REG_SZ value, its NUL counted in its length
        DwordValue,   // one REG_DWORD value
        Custom,       // written and removed by the row's own function
    };
    // Whether the row's failure is the entry point's result.
    enum class Failure {
        Reported,  // registering stops at it; unregistering goes on and reports it
        Ignored,   // neither stops nor is reported
    };
    // Who owns the key that a value row writes into.
    enum class KeyOwner {
        Row,  // the row: it creates the key when needed and removes it once left empty
        // An earlier row that removes the key with everything in it (a class
        // key of the class table, a custom row): the value is written only
        // while the key exists, and goes with the key.
        Earlier,
    };
    // Who owns the value itself.
    enum class ValueOwner {
        Row,     // the row: registering writes over whatever it held
        Shared,  // a name other programs may use: data another program put there is left as it is
    };

    Kind kind = Kind::ClassTable;
    Failure failure = Failure::Reported;
    HKEY root = nullptr;
    std::string key;   // path below root
    std::string name;  // value name; empty for the key's default value
    std::string text;  // data of a string value
    DWORD number = 0;  // data of a DWORD value
    KeyOwner keyOwner = KeyOwner::Row;
    ValueOwner valueOwner = ValueOwner::Row;
    HRESULT (*apply)(BOOL registering) = nullptr;  // a custom row's work
};

// Rows of each kind, reported unless marked otherwise.
RegistrationRow ClassTableRow();
RegistrationRow StringValueRow(HKEY root, std::string key, std::string name, std::string text,
                               RegistrationRow::ValueOwner valueOwner = RegistrationRow::ValueOwner::Row);
RegistrationRow DwordValueRow(HKEY root, std::string key, std::string name, DWORD number);
RegistrationRow CustomRow(HRESULT (*apply)(BOOL registering));
RegistrationRow InEarlierKey(RegistrationRow row);  // the value goes into a key an earlier row owns
RegistrationRow Ignored(RegistrationRow row);       // a failure that neither stops nor is reported

// Registers (TRUE) the table's rows in order or unregisters (FALSE) them in
// reverse order; for DllRegisterServer and DllUnregisterServer. Registering
// stops at the first reported failure and returns it. Unregistering runs
// every row, so that all that can go goes, and returns the first reported
// failure. Otherwise the result is that of the last reported row run.
//
// A value row removes its value only while it still holds the row's data,
// and a key the row owns only once nothing is left in it.
HRESULT RegisterRows(std::span<const RegistrationRow> rows, BOOL registering);

// Registers (TRUE) or unregisters (FALSE) the whole class table: COM keys
// first, then the filter entries; unregistering removes the filter entries
// first and the COM keys only when that succeeded. The work of a
// registration table's ClassTableRow.
HRESULT RegisterModule(BOOL registering);

// Writes or removes the COM keys of every table row, in table order, stopping
// at the first failure. S_OK for an empty table.
HRESULT UpdateServerKeys(const WCHAR* modulePath, BOOL registering);

// HKEY_CLASSES_ROOT\CLSID\{clsid} = name, with the subkey serverKey = path and
// its "ThreadingModel" value. S_OK or the Win32 error as an HRESULT.
HRESULT WriteServerKeys(REFCLSID clsid, const WCHAR* name, const WCHAR* modulePath, const WCHAR* threadingModel,
                        const WCHAR* serverKey);

// Removes HKEY_CLASSES_ROOT\CLSID\{clsid} with everything below it. S_OK,
// also when there was nothing to remove.
HRESULT RemoveServerKeys(REFCLSID clsid);

// Deletes subkey of parent with its whole tree, deepest keys first. E_FAIL for
// an empty name (the parent itself is never emptied); otherwise S_OK, also for
// a missing key. Keys that cannot be deleted are stepped over.
HRESULT DeleteKeyTree(HKEY parent, const char* subkey);

// Registers or unregisters one filter through the platform's filter mapper.
// S_FALSE without a setup record; otherwise the mapper's result, with its
// "not found" (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) counted as success.
HRESULT RegisterWithMapper2(const AMOVIESETUP_FILTER* setup, IFilterMapper2* mapper, BOOL registering);
HRESULT RegisterWithMapper1(const AMOVIESETUP_FILTER* setup, IFilterMapper* mapper, BOOL registering);

// IAMovieSetup::Register and IAMovieSetup::Unregister of a filter object, given
// the filter's setup record (its SetupData()). S_FALSE and nothing done
// without one. Register reports S_OK whatever the mapper said; Unregister the
// mapper's result.
HRESULT FilterSetupRegister(const AMOVIESETUP_FILTER* setup);
HRESULT FilterSetupUnregister(const AMOVIESETUP_FILTER* setup);
