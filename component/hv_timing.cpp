// The timing probe: microseconds between two performance-counter readings,
// reported to the caller, on screen and in a report file.
#include "hvglobalmem.h"

#include <cstdio>

namespace {

const char kReportFile[] = "C:\\HVMeasureTiming.ini";
const char kReportSection[] = "HVMeasureTiming";

// Where the report's time stamp comes from; tests fix it.
void(WINAPI* g_readSystemTime)(LPSYSTEMTIME) = GetSystemTime;

// (counts × 1000000) ÷ frequency, truncated toward zero, without the
// intermediate product overflowing for long spans.
LONGLONG CountsToMicroseconds(LONGLONG counts, LONGLONG frequency)
{
    const LONGLONG whole = counts / frequency;
    const LONGLONG rest = counts % frequency;
    return whole * 1000000 + rest * 1000000 / frequency;
}

void WriteReport(const char* logText, unsigned long microseconds)
{
    SYSTEMTIME now;
    g_readSystemTime(&now);
    char key[1024];
    std::snprintf(key, sizeof key, "<%04lu%02lu%02lu %lu:%lu:%lu:%lu> %s", static_cast<unsigned long>(now.wYear),
                  static_cast<unsigned long>(now.wMonth), static_cast<unsigned long>(now.wDay),
                  static_cast<unsigned long>(now.wHour), static_cast<unsigned long>(now.wMinute),
                  static_cast<unsigned long>(now.wSecond), static_cast<unsigned long>(now.wMilliseconds), logText);
    char value[64];
    std::snprintf(value, sizeof value, "%lu micro-second", microseconds);
    WritePrivateProfileStringA(kReportSection, key, value, kReportFile);
}

}  // namespace

// Test hook, not part of the library's interface: replaces the clock of the
// report's time stamp (null restores the system clock).
extern "C" void QbxTestSetTimingClock(void(WINAPI* readSystemTime)(LPSYSTEMTIME))
{
    g_readSystemTime = readSystemTime ? readSystemTime : GetSystemTime;
}

HV_FUNCTION(int)
HVMeasureTiming(int mode, LARGE_INTEGER* frequency, LARGE_INTEGER* start, unsigned long* elapsedMicroseconds,
                const char* caption, const char* logText)
{
    if (!frequency || !start)
        return 0;
    if (mode != 0) {
        if (!QueryPerformanceFrequency(frequency))
            return 0;
        return QueryPerformanceCounter(start);
    }

    LARGE_INTEGER stop;
    const BOOL counted = QueryPerformanceCounter(&stop);
    if (!counted)
        return 0;
    // A frequency that no start call delivered cannot be divided by.
    if (frequency->QuadPart <= 0)
        return 0;

    const unsigned long microseconds = static_cast<unsigned long>(
        static_cast<ULONGLONG>(CountsToMicroseconds(stop.QuadPart - start->QuadPart, frequency->QuadPart)) &
        0xFFFFFFFFu);
    if (elapsedMicroseconds)
        *elapsedMicroseconds = microseconds;
    if (caption) {
        char message[128];
        std::snprintf(message, sizeof message, "Time taken = %lu micro-second", microseconds);
        MessageBoxA(nullptr, message, caption, MB_OK);
    }
    if (logText)
        WriteReport(logText, microseconds);
    return counted;
}
