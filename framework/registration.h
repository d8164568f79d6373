// Self-registration of an in-process server: the COM class keys of every row
// of the module's class table, and the filter registry entries that the
// platform's filter mapper makes from the rows' setup records.
#pragma once

#include <objbase.h>
#include <strmif.h>

#include "framework/com_object.h"

// Registers (TRUE) or unregisters (FALSE) the whole module: COM keys first,
// then the filter entries; unregistering removes the filter entries first and
// the COM keys only when that succeeded. For DllRegisterServer and
// DllUnregisterServer.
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
