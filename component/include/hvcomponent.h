// Halvern component registry library: the public interface for client programs.
//
// Components are in-process COM classes listed under the key
// "SOFTWARE\Halvern Tech\Component Installed" of HKEY_LOCAL_MACHINE, with
// their friendly name, module file, categories, property values and the
// identities and settings of their named objects. Every function is exported
// by its plain name with C linkage and the __stdcall convention.
//
// Buffers: functions that return text or data take a caller's buffer, its
// size in bytes and a pointer that receives the size needed; a null buffer
// asks for the size only. All strings are 8-bit.
#pragma once

#include <windows.h>
#include <objbase.h>

#include "hvdefs.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result of every exported function that returns a result.
typedef enum tagHVINTRFCRESULT {
    HVIR_SUCCESS = 0,
    HVIR_LOADLIBRARY_FAILED = 1,       // the component's module cannot be loaded
    HVIR_NO_CLASS_OBJECT_ENTRY = 2,    // the module exports no DllGetClassObject
    HVIR_GET_CLASS_OBJECT_FAILED = 3,  // DllGetClassObject failed
    HVIR_CREATE_INSTANCE_FAILED = 4,   // IClassFactory::CreateInstance failed
    HVIR_NOT_REGISTERED = 5,           // entry, file, friendly name or category missing
    HVIR_INVALID_CLSID = 6,            // a component GUID has no string form
    HVIR_INVALID_CLSID_STRING = 7,     // a string is not a GUID
    HVIR_INVALID_OBJECT_ID = 8,        // an object GUID has no string form
    HVIR_BUFFER_TOO_SMALL = 10,        // the size needed has been stored
    HVIR_INVALID_ARGUMENT = 12,        // an argument is missing or invalid
    HVIR_REGISTRY_ERROR = 13,          // any other registry failure
    HVIR_ACCESS_DENIED = 14,           // the platform refused access
    HVIR_INI_FILE_ERROR = 15           // any other INI-file failure
} tagHVINTRFCRESULT;

// Type of a stored property value.
typedef enum tagHVVALUETYPE {
    HVVT_OTHER = -1,  // reported for a value of any other registry type
    HVVT_BINARY = 0,  // REG_BINARY
    HVVT_DWORD = 1,   // REG_DWORD
    HVVT_STRING = 2   // REG_SZ
} tagHVVALUETYPE;

// Longest client name, in characters, that fits in a client record.
#define HV_MAX_CLIENT_NAME 255

// Names a client of an object's settings. The record begins with the name's
// characters; an empty name is the default client ("Default Client").
typedef struct tagHVCLIENTID {
    char szName[HV_MAX_CLIENT_NAME + 1];
} tagHVCLIENTID;

// Client records are passed by constant reference in C++ and by pointer in C;
// both are one pointer on the stack. The library itself takes the pointer
// form so that it can refuse a null record.
#if defined(__cplusplus) && !defined(HV_LIBRARY_BUILD)
#define HVREFCLIENTID const tagHVCLIENTID&
#else
#define HVREFCLIENTID const tagHVCLIENTID*
#endif

// --- Components -------------------------------------------------------------

// Loads the component's module named in its entry and creates an instance
// through the module's own class object. The context is not used.
HV_FUNCTION(tagHVINTRFCRESULT)
HVCreateInstance(REFCLSID clsid, IUnknown* outer, unsigned long context, REFIID iid, void** object);

// Unloads the modules loaded by HVCreateInstance whose DllCanUnloadNow says S_OK.
HV_FUNCTION(void) HVFreeUnusedLibraries(void);

// Lists the components of a category. With a null array, *count receives the
// number of members; otherwise *count is the array's capacity on entry and the
// number of elements filled on return.
HV_FUNCTION(tagHVINTRFCRESULT)
HVEnumComponents(const char* category, GUID* components, unsigned long* count);

HV_FUNCTION(tagHVINTRFCRESULT)
HVGetComponentFriendlyName(REFCLSID clsid, char* buffer, unsigned long size, unsigned long* sizeNeeded);

HV_FUNCTION(tagHVINTRFCRESULT)
HVSaveComponentPropertyValue(REFCLSID clsid, const char* name, tagHVVALUETYPE type, unsigned char* data,
                             unsigned long size);

HV_FUNCTION(tagHVINTRFCRESULT)
HVRetrieveComponentPropertyValue(REFCLSID clsid, const char* name, tagHVVALUETYPE* type, unsigned char* buffer,
                                 unsigned long size, unsigned long* byteCount);

// Writes the 38-character string form of a GUID and its NUL (39 bytes). A
// smaller buffer receives the leading characters, terminated; a null buffer
// receives nothing, whatever the size.
HV_FUNCTION(tagHVINTRFCRESULT) HVConvertCLSIDToString(REFGUID guid, char* buffer, unsigned long size);

// The component's key path relative to HKEY_LOCAL_MACHINE.
HV_FUNCTION(tagHVINTRFCRESULT)
HVQueryRegistrySubKeyNameForComponent(REFCLSID clsid, char* buffer, unsigned long size, unsigned long* sizeNeeded);

// --- Objects and per-client settings ----------------------------------------

// Returns the ID of a named object of a component, making one if it has none
// (or a new one when regenerate is nonzero).
HV_FUNCTION(tagHVINTRFCRESULT)
HVGenerateObjectID(REFCLSID clsid, const char* objectName, GUID* objectId, int regenerate);

// Returns the name of the object that has the given ID.
HV_FUNCTION(tagHVINTRFCRESULT)
HVGetObjectKey(REFCLSID clsid, REFGUID objectId, char* buffer, unsigned long size, unsigned long* sizeNeeded);

// The settings key path of an object, without root key: the default settings
// (under HKEY_LOCAL_MACHINE) or the client's user settings. With defaults set
// the client record is not read.
HV_FUNCTION(tagHVINTRFCRESULT)
HVQueryRegistrySubKeyNameForObjectSettings(REFCLSID clsid, REFGUID objectId, HVREFCLIENTID client, int defaults,
                                           char* buffer, unsigned long size, unsigned long* sizeNeeded);

HV_FUNCTION(tagHVINTRFCRESULT)
HVSaveObjectPropertyValue(REFCLSID clsid, REFGUID objectId, HVREFCLIENTID client, int perUser, const char* name,
                          tagHVVALUETYPE type, unsigned char* data, unsigned long size);

// Reads a value from the object's default settings (defaults set: the
// per-user flag and the client record are not read) or from the client's
// user settings of the current user or of all users.
HV_FUNCTION(tagHVINTRFCRESULT)
HVRetrieveObjectPropertyValue(REFCLSID clsid, REFGUID objectId, HVREFCLIENTID client, int perUser, int defaults,
                              const char* name, tagHVVALUETYPE* type, unsigned char* buffer, unsigned long size,
                              unsigned long* byteCount);

// --- Registry and INI-file helpers ------------------------------------------

HV_FUNCTION(tagHVINTRFCRESULT)
HVGetRegistryStringValueData(HKEY root, const char* subKey, const char* valueName, char* buffer, unsigned long size,
                             unsigned long* sizeNeeded);

HV_FUNCTION(tagHVINTRFCRESULT)
HVSetRegistryStringValueData(HKEY root, const char* subKey, const char* valueName, const char* data);

HV_FUNCTION(tagHVINTRFCRESULT) HVAddRegistryKey(HKEY root, const char* subKey);

HV_FUNCTION(tagHVINTRFCRESULT) HVDeleteRegistryValueName(HKEY root, const char* subKey, const char* valueName);

// Deletes a key with everything below it.
HV_FUNCTION(tagHVINTRFCRESULT) HVDeleteRegistryKey(HKEY root, const char* subKey);

// Copies a key with its subkeys and values, merging into the destination.
HV_FUNCTION(tagHVINTRFCRESULT)
HVCopyRegistryKey(HKEY sourceRoot, HKEY destinationRoot, const char* sourceSubKey, const char* destinationSubKey);

HV_FUNCTION(tagHVINTRFCRESULT)
HVSetIniFileStringValueData(const char* file, const char* section, const char* key, const char* value);

HV_FUNCTION(tagHVINTRFCRESULT)
HVGetIniFileStringValueData(const char* file, const char* section, const char* key, char* buffer, unsigned long size,
                            unsigned long* sizeNeeded);

// The section's key names, each ending in a NUL, the list ending in one more.
HV_FUNCTION(tagHVINTRFCRESULT)
HVGetIniFileKeyNames(const char* file, const char* section, char* buffer, unsigned long size,
                     unsigned long* sizeNeeded);

HV_FUNCTION(tagHVINTRFCRESULT) HVDeleteIniFileKeyName(const char* file, const char* section, const char* key);

HV_FUNCTION(tagHVINTRFCRESULT) HVDeleteIniFileSectionName(const char* file, const char* section);

// --- Server registration ----------------------------------------------------

// Enters a server module into the component registry. The last two strings
// are accepted and not used.
HV_FUNCTION(tagHVINTRFCRESULT)
HVRegisterServer(HINSTANCE module, REFCLSID clsid, const char* description, const char* category, const char* reserved1,
                 const char* reserved2);

// As HVRegisterServer; with counting nonzero, registrations are counted and
// "File" holds the module's file name only.
HV_FUNCTION(tagHVINTRFCRESULT)
HVRegisterServerEx(HINSTANCE module, REFCLSID clsid, const char* description, const char* category,
                   const char* reserved1, const char* reserved2, int counting);

HV_FUNCTION(tagHVINTRFCRESULT)
HVUnregisterServer(REFCLSID clsid, const char* category, const char* reserved1, const char* reserved2);

#ifdef __cplusplus
}
#endif

// Timing probe and named shared memory.
#if defined(__has_include)
#if __has_include("hvglobalmem.h")
#include "hvglobalmem.h"
#endif
#else
#include "hvglobalmem.h"
#endif
