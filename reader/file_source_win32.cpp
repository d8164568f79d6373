#include <windows.h>

#include "reader/file_source.h"

namespace {

class Win32FileSource final : public FileSource {
public:
    explicit Win32FileSource(HANDLE file) : file_(file) {}
    ~Win32FileSource() override { CloseHandle(file_); }

    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override
    {
        DWORD read = 0;
        const BOOL ok = ReadFile(file_, buffer, count, &read, nullptr);
        got = ok ? read : 0;
        return ok != FALSE;
    }

    bool SeekTo(uint32_t offset) override
    {
        // With a high part given, the low part is an unsigned offset, so
        // positions from 2 GiB on are reached as well.
        LONG high = 0;
        SetLastError(NO_ERROR);
        const DWORD low = SetFilePointer(file_, static_cast<LONG>(offset), &high, FILE_BEGIN);
        return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
    }

    bool GetSize(uint64_t& size) override
    {
        DWORD high = 0;
        SetLastError(NO_ERROR);
        const DWORD low = GetFileSize(file_, &high);
        if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
            return false;
        size = (static_cast<uint64_t>(high) << 32) | low;
        return true;
    }

private:
    HANDLE file_;
};

// CreateFile without backup semantics opens no directory, so every handle it
// gives is a file.
std::unique_ptr<FileSource> Adopt(HANDLE file)
{
    return file == INVALID_HANDLE_VALUE ? nullptr : std::make_unique<Win32FileSource>(file);
}

}  // namespace

std::unique_ptr<FileSource> OpenFileSource(const char* path)
{
    return Adopt(
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::unique_ptr<FileSource> OpenFileSource(const wchar_t* path)
{
    return Adopt(
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}
