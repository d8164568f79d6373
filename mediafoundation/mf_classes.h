// What the module takes from this folder: the class ids and create functions
// of its class table rows, and the registry entries that make the platform
// use them.
#pragma once

#include <objbase.h>

#include <vector>

#include "framework/com_object.h"
#include "framework/registration.h"

// {E5A1C2D7-3B84-4F6E-9A15-7C2D8E4B6F31}: the Media Foundation byte-stream
// handler for QBX files.
extern const CLSID CLSID_QbxByteStreamHandler;
// {4F8B2E61-9D37-4C5A-B2E8-1A6F3D9C7E54}: the shell property handler.
extern const CLSID CLSID_QbxPropertyHandler;

// Create functions of the class table (see FactoryTemplate). Both classes
// refuse aggregation with CLASS_E_NOAGGREGATION, and the byte-stream handler
// cannot be created on a system without Media Foundation (the loader's
// error, such as HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)).
CUnknownCore* CreateByteStreamHandler(IUnknown* outer, HRESULT* hr);
CUnknownCore* CreatePropertyHandler(IUnknown* outer, HRESULT* hr);

// The registration rows of both classes, to follow the class table row:
//   HKLM\SOFTWARE\Microsoft\Windows Media Foundation\ByteStreamHandlers\.qbx and
//   ...\ByteStreamHandlers\audio/x-qbx: "{handler}" = description;
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\PropertySystem\PropertyHandlers\.qbx:
//   default = "{property handler}", unless another program's handler is there.
std::vector<RegistrationRow> MediaFoundationRegistration();
