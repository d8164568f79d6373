// The entry through which the platform's graph builder picks a source filter
// for a file by the check bytes at its start, whatever the file is called.
#pragma once

#include <objbase.h>

// {6C1A4E83-2B9D-4F57-A0E2-5D8B3C7F9146}: the subtype under which QBX files
// are entered in the check-bytes table.
extern const GUID MEDIASUBTYPE_QbxVoiceFile;

// Writes the check-bytes entry for the "QBX " magic, naming sourceClsid as
// "Source Filter".
HRESULT RegisterSourceLookup(REFCLSID sourceClsid);

// Removes that entry again. S_OK also when it is not there.
HRESULT UnregisterSourceLookup();
