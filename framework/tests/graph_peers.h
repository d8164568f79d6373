// The platform's filters that graph tests put downstream of a source: the
// Sample Grabber, which hands each sample to a callback, and the Null
// Renderer. Their class ids are in the platform's GUID library, which the
// headers do not declare.
#pragma once

#include <objbase.h>
#include <strmif.h>
#include <qedit.h>

EXTERN_C const CLSID CLSID_SampleGrabber;
EXTERN_C const CLSID CLSID_NullRenderer;

namespace qbxtest {

// The first pin of filter with the given direction (one reference), or null.
inline IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    IEnumPins* pins = nullptr;
    if (!filter || FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* pin = nullptr;
    IPin* found = nullptr;
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

}  // namespace qbxtest
