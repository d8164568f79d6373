#include "tools/qbx/platform.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qbx::platform {

const std::string kPathSeparators = "/\\:";

namespace {

    std::string Win32ErrorText(DWORD code)
    {
        char text[256] = {};
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
        while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
            text[--n] = '\0';
        if (n == 0)
            return "error " + std::to_string(code);
        return text;
    }

}  // namespace

bool RenameOver(const std::string& from, const std::string& to, std::string* error)
{
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *error = Win32ErrorText(GetLastError());
    return false;
}

void SetBinaryStdio()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

std::string ProcessTag() { return std::to_string(static_cast<unsigned long>(GetCurrentProcessId())); }

unsigned CoreCount()
{
    const unsigned n = std::thread::hardware_concurrency();
    if (n != 0)
        return n;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors == 0 ? 1 : info.dwNumberOfProcessors;
}

bool IsDirectory(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string PathKey(const std::string& path)
{
    std::string key = path;
    for (char& c : key)
        if (c == '/')
            c = '\\';
    if (!key.empty())
        CharUpperBuffA(key.data(), static_cast<DWORD>(key.size()));
    return key;
}

}  // namespace qbx::platform
