// The few things the tools need from the operating system that the C++
// standard library does not give portably. One implementation file per
// platform: platform_posix.cpp, platform_win32.cpp.
//
// Names are UTF-8 everywhere inside the tools; on Windows they are converted
// to UTF-16 for the wide file functions, so that names outside the 8-bit code
// page work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CQbxFileReader;

namespace qbx::platform {

// Characters that end a directory name in a path.
extern const std::string kPathSeparators;

// The longest name of one directory entry, in bytes of UTF-8. POSIX file
// systems count bytes and Windows counts UTF-16 units; a UTF-8 name never
// has more units than bytes, so this bound holds for both.
inline constexpr size_t kMaxNameBytes = 255;

// The program's arguments after its name, in UTF-8 (on Windows from the
// wide command line, since the 8-bit argv has already lost what the code
// page cannot hold).
std::vector<std::string> CommandArguments(int argc, char** argv);

// Switches standard input and output to binary mode (no newline translation).
void SetBinaryStdio();

// A short text that differs between processes, used to name temporary files.
std::string ProcessTag();

// Number of threads worth running for CPU-bound work (at least 1).
unsigned CoreCount();

// True when `path` names an existing directory.
bool IsDirectory(const std::string& path);

// A form of `path` that is the same for every spelling the file system takes
// for the same name: the path itself where names are case-sensitive; upper
// case with one kind of separator where they are not.
std::string PathKey(const std::string& path);

// The directory for temporary files of no particular place.
std::string TemporaryDirectory();

// Which file a name leads to: device and inode on POSIX, volume serial number
// and file index on Windows. Two names lead to the same file, however they
// are spelt (links, case, relative parts), exactly when their ids are equal.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool known = false;
};
inline bool SameFile(const FileId& a, const FileId& b)
{
    return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

enum class NodeKind { Missing, Regular, Directory, Other };

// What a name leads to, following symbolic links. `resolved` is where the
// data lives: the name itself, or for a symbolic link the name it finally
// points to (which need not exist yet), so that replacing the file there
// keeps the link.
struct Node {
    NodeKind kind = NodeKind::Missing;
    FileId id;
    std::string resolved;
};

// Looks at `path` without opening anything that is not a regular file or a
// directory (opening a pipe or a device can block or have effects). False
// with the reason in *error when the name cannot be looked at; a name that
// does not exist is NodeKind::Missing, not an error.
bool Inspect(const std::string& path, Node* node, std::string* error);

// The file behind standard output, when it is a regular file (else unknown).
FileId StandardOutputId();

// An open file: a descriptor on POSIX, a handle on Windows. Closed with the
// object unless it is one of the standard streams.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return handle_ != kNone; }
    // Reads up to size bytes; *got is 0 at the end. False with the reason.
    bool Read(void* data, size_t size, size_t* got, std::string* error);
    // Writes all of data, or returns false with the reason ("No space left
    // on device", or the system's words for a full disk on Windows).
    bool Write(const void* data, size_t size, std::string* error);
    // Writes at an offset, leaving the position for Write where it was
    // (regular files only).
    bool WriteAt(uint64_t offset, const void* data, size_t size, std::string* error);
    // Moves the position to the start (regular files only).
    bool Rewind(std::string* error);
    // The size in bytes (regular files only).
    bool Size(uint64_t* size, std::string* error) const;
    // Closes the file; false when the system reports a late write error.
    bool Close(std::string* error);

    // For the platform files only.
    static constexpr intptr_t kNone = -1;
    File(intptr_t handle, bool owned) : handle_(handle), owned_(owned) {}

private:
    intptr_t handle_ = kNone;
    bool owned_ = true;
    std::string pending_;  // Windows consoles: the start of a character cut by a write
};

// Opens a regular file to read, without ever blocking in the open. Refuses
// with one line in *error: "cannot open: REASON", "cannot open: is a
// directory", or "not a regular file" (pipes, devices, sockets). *id is
// the opened file's.
bool OpenToRead(const std::string& path, File* file, FileId* id, std::string* error);

// Opens the QBX file at path with the reader (the wide entry on Windows).
// Returns the reader's result.
int OpenReader(CQbxFileReader& reader, const std::string& path);

// Standard output as a File that closes it (so that a late write error is
// seen), and standard error as one that leaves it open.
File StandardOutput();
File StandardError();

// Creates a new file that must not exist yet, to read and write. Result:
// kCreated, kExists (try another name) or kFailed with the reason.
enum class CreateResult { kCreated, kExists, kFailed };
CreateResult CreateNew(const std::string& path, File* file, std::string* error);

// Opens an existing file that is not a regular file (a device or a pipe) to
// write into it; nothing is created or truncated.
bool OpenToWriteInto(const std::string& path, File* file, std::string* error);

// Moves the file `from` to `to`, replacing `to` if it exists, in one step as
// far as the file system allows. On failure returns false and describes the
// reason in *error.
bool RenameOver(const std::string& from, const std::string& to, std::string* error);

// Removes a file; false when it could not be removed.
bool RemoveFile(const std::string& path);

// Temporary files that an interruption removes before the process ends:
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGXFSZ on POSIX (the
// process then dies of the signal as it would have), Ctrl+C, Ctrl+Break and
// closing the console on Windows. A name is registered before its file is
// created and released after the file was renamed or removed.
void InstallInterruptCleanup();
void* RegisterTemporary(const std::string& path);
void ReleaseTemporary(void* ticket);
// True once an interruption began removing the registered files; a file
// created after its registration must then be removed by its creator.
bool Interrupted();
// Removes every registered file now (for a program that must give up).
void RemoveTemporariesNow();

}  // namespace qbx::platform
