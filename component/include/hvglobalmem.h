// Timing probe and named shared memory of the component library.
#pragma once

#include <windows.h>

#include "hvdefs.h"

// Measures the time between two points of the caller's code with the
// performance counter. mode nonzero starts a measurement: it reads the counter
// frequency into *frequency and the start count into *start. mode zero stops
// it: the microseconds since *start go to *elapsedMicroseconds (when given),
// are shown in a message box titled caption (when given) and are logged under
// a time-stamped key made from logText in "C:\HVMeasureTiming.ini" (when
// given). Returns nonzero for success, 0 when the counter cannot be read or
// the frequency is not a usable one.
HV_FUNCTION(int)
HVMeasureTiming(int mode, LARGE_INTEGER* frequency, LARGE_INTEGER* start, unsigned long* elapsedMicroseconds,
                const char* caption, const char* logText);

#ifdef __cplusplus

// A block of memory backed by the paging file, optionally named so that
// several processes share it. Objects that are assigned to one another share
// one mapping; the mapping lives until Destroy, not until the objects go.
class CHVGlobalMemObj {
public:
    CHVGlobalMemObj();
    ~CHVGlobalMemObj();

    // This object then names the same mapping as source.
    CHVGlobalMemObj& operator=(const CHVGlobalMemObj& source);
    CHVGlobalMemObj(const CHVGlobalMemObj&) = delete;

    // Creates (or, for a name that exists, opens) a mapping of size bytes and
    // maps all of it for reading and writing. Returns the view, or null with
    // the platform's error code in *error: ERROR_INVALID_PARAMETER for size 0,
    // ERROR_ALREADY_INITIALIZED while the object still holds a mapping. With a
    // name that existed, *alreadyExisted becomes 1 (else 0) and the view has
    // the size its creator chose.
    void* Create(unsigned long size, const char* name, int* alreadyExisted, unsigned long* error);

    // Unmaps the view and closes the mapping: 1 for success, 0 with the
    // platform's error code in *error (ERROR_INVALID_ADDRESS when no view is
    // held, for instance after an earlier Destroy).
    int Destroy(unsigned long* error);

private:
    struct Record;
    Record* record_;
};

#endif
