/*
 * Looks up nine entry points of mfplat.dll by name at the first call of Mf() or MfAvailable() and
 * keeps the outcome in one function-local static. Both calls read that one binding, so they agree:
 * the table is handed out only when its status is a success.
 */
#include "mediafoundation/mf_platform.h"

namespace qbxmf {

namespace {

    struct Binding {
        MfPlatform functions {};
        HRESULT status = E_UNEXPECTED;
    };

    template <typename Fn>
    bool Bind(HMODULE module, const char* name, Fn& fn)
    {
        fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        return fn != nullptr;
    }

    Binding MakeBinding()
    {
        Binding b;
        // Never freed: sources and their work items may outlive any one
        // object of this module, and a client of them has the library loaded
        // anyway.
        HMODULE module = LoadLibraryW(L"mfplat.dll");
        if (!module) {
            b.status = HRESULT_FROM_WIN32(GetLastError());
            return b;
        }
        MfPlatform& f = b.functions;
        // The && chain stops at the first name that is not found and leaves the later pointers
        // null. One missing function thus fails the whole binding, and Mf() returns null instead
        // of a partly filled table.
        const bool all = Bind(module, "MFCreateEventQueue", f.CreateEventQueue) &&
                         Bind(module, "MFPutWorkItem", f.PutWorkItem) &&
                         Bind(module, "MFCreateAsyncResult", f.CreateAsyncResult) &&
                         Bind(module, "MFInvokeCallback", f.InvokeCallback) &&
                         Bind(module, "MFCreateMediaType", f.CreateMediaType) &&
                         Bind(module, "MFCreateMemoryBuffer", f.CreateMemoryBuffer) &&
                         Bind(module, "MFCreateSample", f.CreateSample) &&
                         Bind(module, "MFCreatePresentationDescriptor", f.CreatePresentationDescriptor) &&
                         Bind(module, "MFCreateStreamDescriptor", f.CreateStreamDescriptor);
        b.status = all ? S_OK : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        return b;
    }

    const Binding& TheBinding()
    {
        // Initialised once even if several threads arrive together. A failure is kept as well, so
        // the library is not looked for again.
        static const Binding binding = MakeBinding();
        return binding;
    }

}  // namespace

const MfPlatform* Mf() { return SUCCEEDED(TheBinding().status) ? &TheBinding().functions : nullptr; }

HRESULT MfAvailable() { return TheBinding().status; }

}  // namespace qbxmf
