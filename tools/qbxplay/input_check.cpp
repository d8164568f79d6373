/*
 * Completes input names to full wide paths, and repeats qbx's own opening and format checks on a
 * file to put a refusal into words. Neither function keeps anything between calls.
 */
#include "tools/qbxplay/input_check.h"

#include <windows.h>

#include <cstdint>

#include "reader/qbx_fault.h"
#include "reader/qbx_file_reader.h"
#include "tools/qbx/qbx_input.h"

namespace qbxplay {

namespace {

    std::wstring Widen(const std::string& utf8)
    {
        // With -1 the count includes the terminating null: "ab" gives 3, and the string is cut to
        // 2 at the end.
        const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
        std::wstring wide(n > 0 ? n : 1, L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], n);
        wide.resize(n > 0 ? n - 1 : 0);
        return wide;
    }

}  // namespace

std::wstring FullPath(const std::string& utf8)
{
    const std::wstring wide = Widen(utf8);
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return wide;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    // The first call counted the null, this one does not. A result of n or more means the path did
    // not fit, having grown between the calls.
    if (m == 0 || m >= n)
        return wide;
    full.resize(m);
    return full;
}

std::string ReasonFromReader(const std::string& path, bool voiceDataRequired)
{
    CQbxFileReader reader;
    std::string error;
    if (!qbx::OpenQbxFile(reader, path, &error))
        return error;
    const qbxformat::FormatFields f = reader.Format();
    if (const QbxFault fault = CheckPlayableFormat(f); fault != QbxFault::None)
        return DescribeFault(fault, f);
    // Whole code words in the data, counted in 64 bits so that the multiplication by 8 cannot
    // overflow 32.
    if (voiceDataRequired && uint64_t {8} * reader.DataSize() / qbxformat::CodeWordBits(f.coding) == 0)
        return "no voice data: nothing to decode";
    return {};
}

}  // namespace qbxplay
