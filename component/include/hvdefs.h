// Calling convention and linkage of every function the component library
// exports. Clients built with any compiler link the same way: C names,
// __stdcall, as the Win32 API itself.
#pragma once

#ifdef __cplusplus
#define HV_EXTERN_C extern "C"
#else
#define HV_EXTERN_C extern
#endif

#define HVAPI __stdcall

// Declares an exported library function: HV_FUNCTION(tagHVINTRFCRESULT) HVFoo(...);
#define HV_FUNCTION(ret) HV_EXTERN_C ret HVAPI
