// The keys through which the platform's graph builder picks a source filter
// for a file: by its extension, and by the check bytes at its start.
#pragma once

#include <objbase.h>

// {6C1A4E83-2B9D-4F57-A0E2-5D8B3C7F9146}: the subtype under which QBX files
// are entered in the check-bytes table.
extern const GUID MEDIASUBTYPE_QbxVoiceFile;

// Writes "Media Type\Extensions\.qbx" and the check-bytes entry for the
// "QBX " magic, both naming sourceClsid as "Source Filter".
HRESULT RegisterSourceLookup(REFCLSID sourceClsid);

// Removes both keys again; the extension key only while it still names
// sourceClsid. S_OK also when they are not there.
HRESULT UnregisterSourceLookup(REFCLSID sourceClsid);
