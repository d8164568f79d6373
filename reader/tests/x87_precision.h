// Sets the precision control of the calling thread's x87 unit for a scope.
// Host programs leave it in different states (mingw executables start their
// main thread at 64-bit precision, new Windows threads run at 53-bit), and
// double arithmetic compiled for the x87 unit rounds differently under
// each. Tests run the same computation under both to show that results do
// not depend on the host.
#pragma once

#include <cstdint>

enum class X87Precision : uint16_t {
    Double53 = 0x0200,    // precision control 10: 53-bit mantissa
    Extended64 = 0x0300,  // precision control 11: 64-bit mantissa
};

inline const char* X87PrecisionName(X87Precision p) { return p == X87Precision::Double53 ? "53-bit" : "64-bit"; }

#if defined(__i386__) || defined(__x86_64__)

class ScopedX87Precision {
public:
    explicit ScopedX87Precision(X87Precision precision)
    {
        saved_ = ControlWord();
        const uint16_t word = static_cast<uint16_t>((saved_ & ~kPrecisionMask) | static_cast<uint16_t>(precision));
        asm volatile("fldcw %0" : : "m"(word));
    }
    ~ScopedX87Precision() { asm volatile("fldcw %0" : : "m"(saved_)); }
    ScopedX87Precision(const ScopedX87Precision&) = delete;
    ScopedX87Precision& operator=(const ScopedX87Precision&) = delete;

    // The precision the unit runs at now, read back from the unit itself.
    static X87Precision Current() { return static_cast<X87Precision>(ControlWord() & kPrecisionMask); }

private:
    static constexpr uint16_t kPrecisionMask = 0x0300;
    static uint16_t ControlWord()
    {
        uint16_t word = 0;
        asm volatile("fnstcw %0" : "=m"(word));
        return word;
    }
    uint16_t saved_ = 0;
};

#else
#error "the x87 precision tests are written for x86 hosts"
#endif
