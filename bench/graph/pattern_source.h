// The pattern source as its host sees it: a push source built on the filter
// framework with the QBX filter's buffer plan (16 buffers of half a second of
// 16-bit PCM at the loaded file's rate) whose fill copies a prepared block
// instead of decoding. It reads the file's header only, for the format and
// the length of the PCM the filter would deliver; the file stays open for
// the comparison fill that decodes (BenchPatternDecode). It plays its file
// once a Load. Made for timing the graph itself; no part of the product.
#pragma once

#include <objbase.h>

// {8E3D1F6A-5B27-4C90-A1D4-7F6C2E9B3A58}
static const CLSID CLSID_BenchPatternSource = {
    0x8e3d1f6a, 0x5b27, 0x4c90, {0xa1, 0xd4, 0x7f, 0x6c, 0x2e, 0x9b, 0x3a, 0x58}};

// What the module's streams have done since it was loaded. The three tick
// counts (QueryPerformanceCounter units, `frequency` a second) are kept only
// after BenchPatternSplitTimes(TRUE): the time spent in the allocator's
// GetBuffer, in the fill and in the downstream pin's Receive.
struct BenchPatternStats {
    LONGLONG buffers;   // samples delivered
    LONGLONG bytes;     // PCM bytes in them
    LONGLONG lastStop;  // the stop stamp of the last one, 100 ns units
    LONGLONG acquireTicks;
    LONGLONG fillTicks;
    LONGLONG deliverTicks;
    LONGLONG frequency;
};

// Exports, found with GetProcAddress.
typedef void(__cdecl* BenchPatternStatsFn)(BenchPatternStats* stats);  // "BenchPatternStats"
typedef void(__cdecl* BenchPatternSplitTimesFn)(BOOL on);              // "BenchPatternSplitTimes"
// Each fill then keeps its thread busy for this long, in place of a decode.
typedef void(__cdecl* BenchPatternBusyFn)(DWORD microseconds);  // "BenchPatternBusy"
// Each fill then decodes the file as the QBX filter's does (the same reader
// call into the same buffers), for timing that fill in the graph.
typedef void(__cdecl* BenchPatternDecodeFn)(BOOL on);  // "BenchPatternDecode"
