// Read-only access to one file, as the QBX reader needs it. Each platform
// supplies OpenFileSource in a file of its own.
#pragma once

#include <cstdint>
#include <memory>

class FileSource {
public:
    virtual ~FileSource() = default;  // closes the file

    // Reads up to count bytes at the current position and advances past them.
    // Returns false when the read failed; otherwise got holds the number of
    // bytes read, 0 at the end of the file.
    virtual bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) = 0;

    // Moves the current position to an absolute offset from the start.
    virtual bool SeekTo(uint32_t offset) = 0;

    // Size of the file in bytes.
    virtual bool GetSize(uint64_t& size) = 0;
};

// Opens an existing file for reading, letting others read it meanwhile.
// Returns null when the file cannot be opened. Only regular files open: a
// directory never does, and on POSIX systems neither does a device, a socket
// or a named pipe, which is not waited on.
// The 8-bit name is in the platform's own encoding (the ANSI code page on
// Windows).
std::unique_ptr<FileSource> OpenFileSource(const char* path);
#ifdef _WIN32
// A UTF-16 name, for names outside the ANSI code page.
std::unique_ptr<FileSource> OpenFileSource(const wchar_t* path);
#endif
