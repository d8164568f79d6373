/*
 * Carries out the platform calls with the wide Windows functions, converting UTF-8 names on the
 * way in and system texts on the way out. A File keeps its HANDLE as an integer, and writes choose
 * between a console, which takes UTF-16, and everything else, which takes the bytes unchanged.
 * Named pipes are recognised by name before an open that would inspect or read them. Temporary
 * names are registered in wide form in one process-wide registry, shared by ordinary code and the
 * console event handler, which deletes them and ends the process.
 */
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <thread>

#include "reader/qbx_file_reader.h"
#include "tools/qbx/cleanup_registry.h"
#include "tools/qbx/platform.h"

namespace qbx::platform {

// The colon counts too: in "C:name" the directory part is "C:".
const std::string kPathSeparators = "/\\:";

namespace {

    // Converts in two calls, the first to measure and the second to fill. The two bytes of "é"
    // give n = 1, one unit. Empty text returns early because the system call treats a length of 0
    // as an error; a failed conversion gives an empty string.
    std::wstring Wide(const std::string& text)
    {
        if (text.empty())
            return {};
        const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring wide(n > 0 ? n : 0, L'\0');
        if (n > 0)
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
        return wide;
    }

    // The length is passed explicitly, so no terminator is needed or counted; otherwise it
    // measures and fills as Wide does.
    std::string Utf8(const wchar_t* text, size_t length)
    {
        if (length == 0)
            return {};
        const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        std::string utf8(n > 0 ? n : 0, '\0');
        if (n > 0)
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), n, nullptr, nullptr);
        return utf8;
    }

    std::string Utf8(const std::wstring& text) { return Utf8(text.data(), text.size()); }

    std::string ErrorText(DWORD code)
    {
        wchar_t text[512] = {};
        // Some system messages contain placeholders such as %1. No arguments are passed for them,
        // so they must be left as they are.
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text / sizeof text[0], nullptr);
        // System messages end in a period and a line break, which would split the caller's
        // one-line report: "Access is denied.\r\n" becomes "Access is denied".
        while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.'))
            --n;
        // A code without a message still gives something to search for, such as "error 1234".
        if (n == 0)
            return "error " + std::to_string(code);
        return Utf8(text, n);
    }

    std::string LastErrorText() { return ErrorText(GetLastError()); }

    HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
    // INVALID_HANDLE_VALUE turns into -1, which equals File::kNone, so a File made from it counts
    // as not open.
    intptr_t Stored(HANDLE handle) { return reinterpret_cast<intptr_t>(handle); }

    // Named pipes are looked at by name only: opening one, even without
    // access, connects to it and uses up the instance that its server waits
    // on.
    bool IsPipeName(const std::wstring& path)
    {
        // Both prefixes compared below are nine characters long, so a shorter name cannot match.
        if (path.size() < 9)
            return false;
        std::wstring head = path.substr(0, 9);
        // Slashes and case are evened out first, as Windows takes them alike: "//./PIPE/x" gives
        // the head "\\.\pipe\" and matches.
        for (wchar_t& c : head)
            c = c == L'/' ? L'\\' : static_cast<wchar_t>(towlower(c));
        return head == L"\\\\.\\pipe\\" || head == L"\\\\?\\pipe\\";
    }

    FileId IdOf(HANDLE file)
    {
        BY_HANDLE_FILE_INFORMATION info = {};
        if (!GetFileInformationByHandle(file, &info))
            return {};
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. High 1 and low 2 give 0x100000002.
        return FileId {info.dwVolumeSerialNumber, (uint64_t {info.nFileIndexHigh} << 32) | info.nFileIndexLow, true};
    }

    CleanupRegistry<std::wstring> g_temporaries;

    // Windows calls this on a thread of its own while the other threads keep running, so the
    // registry is used from several threads at once.
    BOOL WINAPI OnConsoleEvent(DWORD event)
    {
        switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Files still open here are opened for sharing deletion: they go
            // when the process's handles close, which ending it does at once
            // (no other thread can create one past its registration).
            g_temporaries.RemoveAll([](const std::wstring& name) { DeleteFileW(name.c_str()); });
            // Ends the process without running destructors or flushing buffers, so the registered
            // files must be dealt with before this.
            TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
            return TRUE;
        // FALSE hands the event on to the next handler in the list.
        default: return FALSE;
        }
    }

}  // namespace

std::vector<std::string> CommandArguments(int, char**)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    // Entry 0 is the program's name. A failed split leaves wide null and gives no arguments.
    for (int i = 1; wide != nullptr && i < count; ++i)
        args.push_back(Utf8(std::wstring(wide[i])));
    // The array and its strings are one block, released by this single call; null is accepted.
    LocalFree(wide);
    return args;
}

void SetBinaryStdio()
{
    // In text mode the C runtime turns "\r\n" into "\n" on input, takes byte 0x1A as the end
    // there, and writes "\n" as "\r\n", any of which would damage binary data.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

std::string ProcessTag() { return std::to_string(static_cast<unsigned long>(GetCurrentProcessId())); }

unsigned CoreCount()
{
    const unsigned n = std::thread::hardware_concurrency();
    // A count of 0 means unknown; the system is then asked directly.
    if (n != 0)
        return n;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors == 0 ? 1 : info.dwNumberOfProcessors;
}

bool IsDirectory(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// "Dir/a.txt" and "dir\A.TXT" both give "DIR\A.TXT". The work is done on the text alone, so
// relative parts and links are not resolved; FileId serves for those.
std::string PathKey(const std::string& path)
{
    std::wstring key = Wide(path);
    for (wchar_t& c : key)
        if (c == L'/')
            c = L'\\';
    if (!key.empty())
        CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    return Utf8(key);
}

std::string TemporaryDirectory()
{
    wchar_t dir[MAX_PATH + 2] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    // A result above the buffer size is the size that would be needed, with nothing usable in dir,
    // so the current directory is used, as it is after a failure.
    return n > 0 && n <= MAX_PATH + 1 ? Utf8(dir, n) : ".";
}

bool Inspect(const std::string& path, Node* node, std::string* error)
{
    const std::wstring wide = Wide(path);
    if (IsPipeName(wide)) {
        *node = Node {NodeKind::Other, {}, path};
        return true;
    }
    // No access asked: this looks at the file without reading it, and with
    // backup semantics it opens directories too. Links are followed.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A missing directory on the way counts as a missing file; other codes, such as a refused
        // access, are real errors.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            *node = Node {NodeKind::Missing, {}, path};
            return true;
        }
        *error = ErrorText(code);
        return false;
    }
    // Starts from the weakest answer, so a device, or a file whose details cannot be read, stays
    // Other with an unknown id and the name as given.
    Node found {NodeKind::Other, {}, path};
    if (GetFileType(h) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info = {};
        if (GetFileInformationByHandle(h, &info)) {
            found.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? NodeKind::Directory : NodeKind::Regular;
            found.id = IdOf(h);
            // The name the data lives under, symbolic links resolved.
            wchar_t small[MAX_PATH];
            DWORD n = GetFinalPathNameByHandleW(h, small, MAX_PATH, FILE_NAME_NORMALIZED);
            // On success n is the length without the terminator, so it is below MAX_PATH.
            // Otherwise n is the size needed, and the second call gets a buffer that large. If
            // that fails as well, resolved keeps the given path.
            if (n > 0 && n < MAX_PATH) {
                found.resolved = Utf8(small, n);
            } else if (n >= MAX_PATH) {
                std::wstring large(n + 1, L'\0');
                n = GetFinalPathNameByHandleW(h, large.data(), n + 1, FILE_NAME_NORMALIZED);
                if (n > 0 && n <= large.size())
                    found.resolved = Utf8(large.data(), n);
            }
        }
    }
    CloseHandle(h);
    *node = found;
    return true;
}

FileId StandardOutputId()
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // The handle can be null in a process started without standard streams, so it is checked
    // before use.
    if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK)
        return {};
    return IdOf(out);
}

bool File::Read(void* data, size_t size, size_t* got, std::string* error)
{
    DWORD n = 0;
    // ReadFile counts in 32 bits. A larger request is cut to 1 GiB and comes back as a short read,
    // so callers must go by *got.
    const DWORD ask = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!ReadFile(Handle(handle_), data, ask, &n, nullptr)) {
        const DWORD code = GetLastError();
        // A pipe whose writer has closed reports an error here where POSIX reports the end, so it
        // is turned into an end with 0 bytes.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
            *got = 0;
            return true;
        }
        *error = ErrorText(code);
        return false;
    }
    *got = n;
    return true;
}

bool File::Write(const void* data, size_t size, std::string* error)
{
    DWORD mode = 0;
    // The call succeeds only for a console, which makes it the test for one; files and pipes go on
    // to the byte loop below.
    if (GetConsoleMode(Handle(handle_), &mode)) {
        // A console shows UTF-16: convert whole characters, keeping a cut
        // one for the next write.
        std::string text = pending_ + std::string(static_cast<const char*>(data), size);
        size_t end = text.size();
        size_t start = end;
        // Steps back over at most three continuation bytes (10xxxxxx), the most that a UTF-8
        // character can have, to find the last lead byte.
        while (start > 0 && end - start < 3 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
            --start;
        if (start > 0) {
            const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
            // The lead byte tells how long the character is. For "a" E2 82, end is 3 and start is
            // 2: E2 needs 3 bytes but 2 are there, so end becomes 1, "a" is shown and E2 82 waits
            // for the next write.
            const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (need > end - start + 1)
                end = start - 1;
        }
        pending_ = text.substr(end);
        const std::wstring wide = Wide(text.substr(0, end));
        DWORD written = 0;
        // When the whole text is one cut character, nothing is left to show and the call is
        // skipped.
        if (!wide.empty() &&
            !WriteConsoleW(Handle(handle_), wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
            *error = LastErrorText();
            return false;
        }
        return true;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile also counts in 32 bits, so larger data goes out in pieces of up to 1 GiB.
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(Handle(handle_), p, chunk, &written, nullptr)) {
            *error = LastErrorText();
            return false;
        }
        // Success with 0 bytes written would repeat forever, so it is reported as a full disk.
        if (written == 0) {
            *error = ErrorText(ERROR_DISK_FULL);
            return false;
        }
        p += written;
        size -= written;
    }
    return true;
}

bool File::WriteAt(uint64_t offset, const void* data, size_t size, std::string* error)
{
    // Write works at the handle's one position, so the current one is saved in here, moved to
    // offset and put back afterwards. Another thread must not use the handle in between.
    LARGE_INTEGER zero = {}, here = {}, there = {};
    there.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(Handle(handle_), zero, &here, FILE_CURRENT) ||
        !SetFilePointerEx(Handle(handle_), there, nullptr, FILE_BEGIN)) {
        *error = LastErrorText();
        return false;
    }
    const bool written = Write(data, size, error);
    // Restoring is tried after a failed write too, but the write's own reason is then kept. After
    // a good write a failed restore is an error, since the next Write would land in the wrong
    // place.
    if (!SetFilePointerEx(Handle(handle_), here, nullptr, FILE_BEGIN) && written) {
        *error = LastErrorText();
        return false;
    }
    return written;
}

bool File::Rewind(std::string* error)
{
    LARGE_INTEGER zero = {};
    if (SetFilePointerEx(Handle(handle_), zero, nullptr, FILE_BEGIN))
        return true;
    *error = LastErrorText();
    return false;
}

bool File::Size(uint64_t* size, std::string* error) const
{
    LARGE_INTEGER bytes = {};
    if (!GetFileSizeEx(Handle(handle_), &bytes)) {
        *error = LastErrorText();
        return false;
    }
    *size = static_cast<uint64_t>(bytes.QuadPart);
    return true;
}

bool File::Close(std::string* error)
{
    if (handle_ == kNone)
        return true;
    HANDLE h = Handle(handle_);
    // Cleared first, so the destructor cannot close the handle a second time, even when closing
    // fails.
    handle_ = kNone;
    if (!owned_)
        return true;
    if (!CloseHandle(h)) {
        *error = LastErrorText();
        return false;
    }
    return true;
}

bool OpenToRead(const std::string& path, File* file, FileId* id, std::string* error)
{
    const std::wstring wide = Wide(path);
    if (IsPipeName(wide)) {
        *error = "not a regular file";
        return false;
    }
    // Opening a directory this way fails with a plain refusal of access, so it is checked
    // beforehand for a clearer reason. A name whose attributes cannot be read goes on, and the
    // open below supplies the error.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = "cannot open: is a directory";
        return false;
    }
    // Deletion is not shared, so while this handle is open the file cannot be removed or replaced
    // by a rename; close it first.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = "cannot open: " + LastErrorText();
        return false;
    }
    // Names such as "NUL" open without error but are no disk files.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        *error = "not a regular file";
        return false;
    }
    *id = IdOf(h);
    *file = File(Stored(h), true);
    return true;
}

int OpenReader(CQbxFileReader& reader, const std::string& path)
{
    // Plain ASCII reads the same in every code page, and the 8-bit entry
    // takes the reader's own way of opening; every other name goes wide.
    bool ascii = path.size() <= CQbxFileReader::kMaxPathLength;
    for (char c : path)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii)
        return reader.Open(path.c_str());
    // An ASCII name longer than the reader's limit comes here as well.
    return reader.Open(Wide(path).c_str());
}

File StandardOutput() { return File(Stored(GetStdHandle(STD_OUTPUT_HANDLE)), true); }
File StandardError() { return File(Stored(GetStdHandle(STD_ERROR_HANDLE)), false); }

CreateResult CreateNew(const std::string& path, File* file, std::string* error)
{
    // Shared for deletion, so that an interruption can remove it while it is
    // still being written.
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_NEW checks and creates in one step, so an existing file is left untouched and the
    // caller can try another name.
    if (h != INVALID_HANDLE_VALUE) {
        *file = File(Stored(h), true);
        return CreateResult::kCreated;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
        return CreateResult::kExists;
    *error = ErrorText(code);
    return CreateResult::kFailed;
}

bool OpenToWriteInto(const std::string& path, File* file, std::string* error)
{
    // OPEN_EXISTING neither creates nor truncates.
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = LastErrorText();
        return false;
    }
    *file = File(Stored(h), true);
    return true;
}

bool RenameOver(const std::string& from, const std::string& to, std::string* error)
{
    // Without the flag that allows copying, a move to another volume fails instead of becoming a
    // slow copy that could stop halfway. The write-through flag makes the call wait until the move
    // has reached the disk.
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *error = LastErrorText();
    return false;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) != FALSE; }

void InstallInterruptCleanup() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

// The name is converted here, so the event handler can delete the file without converting
// anything. The returned ticket is what ReleaseTemporary takes.
void* RegisterTemporary(const std::string& path) { return g_temporaries.Add(Wide(path)); }
void ReleaseTemporary(void* ticket) { g_temporaries.Release(ticket); }
bool Interrupted() { return g_temporaries.Interrupted(); }
void RemoveTemporariesNow()
{
    g_temporaries.RemoveAll([](const std::wstring& name) { DeleteFileW(name.c_str()); });
}

}  // namespace qbx::platform
