// The codings of the coder, one row each: what the rest of the project needs
// to know of a coding, and the one place that turns a code width known at
// run time into the width the coder's templates are compiled for.
//
// A coding's arithmetic (decision and log levels, multipliers, transition
// values, the zeros' leak) is in the coder's own tables (adpcm_tables.h and
// the kernel's Rate<Bits>); everything else follows from its row here: the
// coders of AdpcmCoder, the QBX format's coding id and code-word groups, the
// tools' options, the tests and benchmarks that run every coding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <string>
#include <utility>

namespace adpcm {

struct RateRow {
    int codeBits;        // bits of a code word
    int kbitPerSecond;   // at 8000 samples per second
    uint16_t qbxCoding;  // coding id of a QBX file's format record

    // The smallest run of whole code words that ends on a byte boundary,
    // packed least significant bit first: its code words and its bytes.
    constexpr uint32_t GroupCodes() const { return static_cast<uint32_t>(8 / std::gcd(codeBits, 8)); }
    constexpr uint32_t GroupBytes() const { return static_cast<uint32_t>(codeBits / std::gcd(codeBits, 8)); }
};

// Ascending by code width.
inline constexpr RateRow kRates[] = {
    {3, 24, 1},
    {4, 32, 0},
    {5, 40, 2},
};

inline constexpr size_t kRateCount = std::size(kRates);

// The row of a code width or of a QBX coding id; nullptr when none has it.
constexpr const RateRow* RateOfBits(int codeBits)
{
    for (const RateRow& r : kRates)
        if (r.codeBits == codeBits)
            return &r;
    return nullptr;
}

constexpr const RateRow* RateOfQbxCoding(uint32_t coding)
{
    for (const RateRow& r : kRates)
        if (r.qbxCoding == coding)
            return &r;
    return nullptr;
}

// Calls f.template operator()<Bits>() with the code width of the row that
// has codeBits, compiled for it, and returns true; returns false, calling
// nothing, when no row has that width.
template <class F>
constexpr bool WithCodeBits(int codeBits, F&& f)
{
    return [&]<size_t... I>(std::index_sequence<I...>)
    {
        return ((kRates[I].codeBits == codeBits ? (f.template operator()<kRates[I].codeBits>(), true) : false) || ...);
    }
    (std::make_index_sequence<kRateCount>());
}

// One column of the table joined by separator, the last two by
// lastSeparator: RateList(&RateRow::codeBits, "|", "|") is "3|4|5",
// RateList(&RateRow::kbitPerSecond, ", ", " or ") is "24, 32 or 40".
inline std::string RateList(int RateRow::*column, const char* separator, const char* lastSeparator)
{
    std::string text;
    for (size_t i = 0; i < kRateCount; ++i) {
        if (i > 0)
            text += i + 1 == kRateCount ? lastSeparator : separator;
        text += std::to_string(kRates[i].*column);
    }
    return text;
}

}  // namespace adpcm
