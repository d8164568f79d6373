// The Media Foundation platform functions the source uses, bound when first
// needed rather than imported: Windows editions without Media Foundation
// (the N editions without their media pack, server installations) have no
// mfplat.dll, and the module must still load there for its DirectShow
// filter. On such a system the Media Foundation classes cannot be created.
#pragma once

#include <objbase.h>
#include <mfapi.h>
#include <mfidl.h>

namespace qbxmf {

struct MfPlatform {
    HRESULT(STDAPICALLTYPE* CreateEventQueue)(IMFMediaEventQueue** queue);
    HRESULT(STDAPICALLTYPE* PutWorkItem)(DWORD queue, IMFAsyncCallback* callback, IUnknown* state);
    HRESULT(STDAPICALLTYPE* CreateAsyncResult)
    (IUnknown* object, IMFAsyncCallback* callback, IUnknown* state, IMFAsyncResult** result);
    HRESULT(STDAPICALLTYPE* InvokeCallback)(IMFAsyncResult* result);
    HRESULT(STDAPICALLTYPE* CreateMediaType)(IMFMediaType** type);
    HRESULT(STDAPICALLTYPE* CreateMemoryBuffer)(DWORD maxLength, IMFMediaBuffer** buffer);
    HRESULT(STDAPICALLTYPE* CreateSample)(IMFSample** sample);
    HRESULT(STDAPICALLTYPE* CreatePresentationDescriptor)
    (DWORD count, IMFStreamDescriptor** streams, IMFPresentationDescriptor** descriptor);
    HRESULT(STDAPICALLTYPE* CreateStreamDescriptor)
    (DWORD id, DWORD typeCount, IMFMediaType** types, IMFStreamDescriptor** descriptor);
};

// The bound functions, or null when the platform has no Media Foundation.
// Binds once; the platform library then stays loaded for the process.
const MfPlatform* Mf();

// S_OK when Mf() is there, else the loader's error as an HRESULT.
HRESULT MfAvailable();

}  // namespace qbxmf
