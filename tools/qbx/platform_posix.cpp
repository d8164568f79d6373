/*
 * Carries out the platform calls with POSIX system calls and turns errno into the caller's error
 * text. File methods work on the descriptor kept in handle_, and plain and positioned writes share
 * one loop that finishes short writes. Temporary names sit in one process-wide registry, which
 * ordinary code fills and empties and a signal handler may clear in between. The handlers must be
 * installed before a name is registered, or an early signal ends the process with the file left
 * behind.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "reader/qbx_file_reader.h"
#include "tools/qbx/cleanup_registry.h"
#include "tools/qbx/platform.h"

namespace qbx::platform {

const std::string kPathSeparators = "/";

namespace {

    std::string ErrnoText(int code) { return std::strerror(code); }

    // An inode number is unique only within its device, so both are kept; known = true is what
    // lets SameFile match this id.
    FileId IdOf(const struct stat& st)
    {
        return FileId {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
    }

    int Descriptor(intptr_t handle) { return static_cast<int>(handle); }

    // The links followed before giving up, as the kernel does.
    constexpr int kMaxLinks = 40;

    CleanupRegistry<std::string> g_temporaries;

    constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

    // Can interrupt a thread at almost any point, so the removal passed to the registry calls just
    // unlink, which POSIX allows in a signal handler.
    void OnInterrupt(int signal)
    {
        const int savedErrno = errno;
        g_temporaries.RemoveAll([](const std::string& name) { ::unlink(name.c_str()); });
        // Die of the signal as if it had not been caught: it is blocked while
        // this handler runs and is delivered with the default action on return.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
        ::raise(signal);
        errno = savedErrno;
    }

}  // namespace

// argc 3 gives the range argv + 1 to argv + 3, two arguments; argc 0 gives an empty range rather
// than one starting past its end.
std::vector<std::string> CommandArguments(int argc, char** argv) { return {argv + (argc > 0 ? 1 : 0), argv + argc}; }

// POSIX makes no difference between text and binary streams, so there is nothing to switch.
void SetBinaryStdio() {}

std::string ProcessTag() { return std::to_string(static_cast<long>(getpid())); }

unsigned CoreCount()
{
    // The library may answer 0 when it cannot tell the number.
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a link to a directory counts; a name that cannot be looked up reads
    // as no directory.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string PathKey(const std::string& path) { return path; }

std::string TemporaryDirectory()
{
    const char* dir = std::getenv("TMPDIR");
    // A variable that is set but empty counts as unset.
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// Walks the links itself with lstat, since stat would give the final file but not its name. For a
// link a -> b where b does not exist, the result is Missing with resolved "b".
bool Inspect(const std::string& path, Node* node, std::string* error)
{
    std::string current = path;
    // One round more than kMaxLinks: 40 links are followed and the last round looks at what the
    // fortieth points to. A longer chain, or a loop, ends in ELOOP.
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                *error = ErrnoText(errno);
                return false;
            }
            *node = Node {NodeKind::Missing, {}, current};
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            const NodeKind kind = S_ISREG(st.st_mode)   ? NodeKind::Regular
                                  : S_ISDIR(st.st_mode) ? NodeKind::Directory
                                                        : NodeKind::Other;
            *node = Node {kind, IdOf(st), current};
            return true;
        }
        // A relative link is read from the directory that holds it.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        // The buffer has one byte more than the expected target, because readlink cuts a long
        // target without saying so. With st_size 10 the buffer holds 11: n = 10 is complete, n =
        // 11 may be cut and is refused.
        if (n < 0 || static_cast<size_t>(n) >= target.size()) {
            *error = n < 0 ? ErrnoText(errno) : "symbolic link changed while read";
            return false;
        }
        target.resize(static_cast<size_t>(n));
        const size_t slash = current.find_last_of('/');
        // An absolute target replaces the whole name, and so does one read from a link without a
        // directory part. Otherwise "a/b/link" with target "../c" becomes "a/b/../c".
        if (target.empty() || target[0] == '/' || slash == std::string::npos) {
            current = target;
        } else {
            current.resize(slash + 1);
            current += target;
        }
    }
    *error = ErrnoText(ELOOP);
    return false;
}

FileId StandardOutputId()
{
    struct stat st {};
    // For a pipe or terminal the id stays unknown, and SameFile then matches it with nothing.
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return IdOf(st);
}

bool File::Read(void* data, size_t size, size_t* got, std::string* error)
{
    // A signal that arrives before data was read is no error, so the read starts again. A short
    // read is returned as it is.
    for (;;) {
        const ssize_t n = ::read(Descriptor(handle_), data, size);
        if (n >= 0) {
            *got = static_cast<size_t>(n);
            return true;
        }
        if (errno != EINTR) {
            *error = ErrnoText(errno);
            return false;
        }
    }
}

namespace {

    // Writes all of data at the position (offset null) or at *offset, which it
    // advances; a write cut short by a signal goes on.
    bool WriteAll(int fd, const void* data, size_t size, uint64_t* offset, std::string* error)
    {
        const char* p = static_cast<const char*>(data);
        // The system may take less than asked. If 4 of 10 bytes go out at offset 100, the next
        // round writes 6 bytes at 104. Size 0 succeeds without a system call.
        while (size > 0) {
            const ssize_t n = offset ? ::pwrite(fd, p, size, static_cast<off_t>(*offset)) : ::write(fd, p, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                *error = ErrnoText(errno);
                return false;
            }
            p += n;
            size -= static_cast<size_t>(n);
            if (offset)
                *offset += static_cast<uint64_t>(n);
        }
        return true;
    }

}  // namespace

bool File::Write(const void* data, size_t size, std::string* error)
{
    return WriteAll(Descriptor(handle_), data, size, nullptr, error);
}

bool File::WriteAt(uint64_t offset, const void* data, size_t size, std::string* error)
{
    // The loop advances this method's own copy of offset, so the caller's value stays. pwrite
    // leaves the descriptor's position alone, so nothing has to be restored.
    return WriteAll(Descriptor(handle_), data, size, &offset, error);
}

bool File::Rewind(std::string* error)
{
    if (::lseek(Descriptor(handle_), 0, SEEK_SET) == 0)
        return true;
    *error = ErrnoText(errno);
    return false;
}

bool File::Size(uint64_t* size, std::string* error) const
{
    struct stat st {};
    if (::fstat(Descriptor(handle_), &st) != 0) {
        *error = ErrnoText(errno);
        return false;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool File::Close(std::string* error)
{
    if (handle_ == kNone)
        return true;
    const int fd = Descriptor(handle_);
    // Cleared before closing, so that a second Close or the destructor cannot close a descriptor
    // number that has since been given to another file.
    handle_ = kNone;
    if (!owned_)
        return true;
    // close reports late write errors (some network file systems); EINTR
    // leaves the descriptor closed on Linux, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) {
        *error = ErrnoText(errno);
        return false;
    }
    return true;
}

bool OpenToRead(const std::string& path, File* file, FileId* id, std::string* error)
{
    // O_NONBLOCK: opening a pipe to read would wait for a writer, and some
    // devices wait for a carrier. A regular file reads the same either way.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open: " + ErrnoText(errno);
        return false;
    }
    struct stat st {};
    // Checking the open descriptor rather than the name means that the kind and the id belong to
    // the file actually opened, even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Saved before close can change it. It has meaning only when fstat failed, which the
        // zeroed st shows by a mode of 0.
        const int code = errno;
        const bool directory = S_ISDIR(st.st_mode);
        ::close(fd);
        *error = st.st_mode == 0 ? "cannot open: " + ErrnoText(code)
                 : directory     ? std::string("cannot open: is a directory")
                                 : std::string("not a regular file");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *file = File(fd, true);
    *id = IdOf(st);
    return true;
}

int OpenReader(CQbxFileReader& reader, const std::string& path) { return reader.Open(path.c_str()); }

File StandardOutput() { return File(STDOUT_FILENO, true); }
File StandardError() { return File(STDERR_FILENO, false); }

CreateResult CreateNew(const std::string& path, File* file, std::string* error)
{
    // O_EXCL makes the check and the creation one step, so two processes cannot both get the same
    // name; an existing symbolic link also counts as taken. The umask reduces mode 0666.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        *file = File(fd, true);
        return CreateResult::kCreated;
    }
    if (errno == EEXIST)
        return CreateResult::kExists;
    *error = ErrnoText(errno);
    return CreateResult::kFailed;
}

// The open does block here: on a pipe it waits until a reader is there.
bool OpenToWriteInto(const std::string& path, File* file, std::string* error)
{
    // No O_CREAT and no O_TRUNC: a device or a pipe is written into as it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    *file = File(fd, true);
    return true;
}

bool RenameOver(const std::string& from, const std::string& to, std::string* error)
{
    // rename works within one file system; across two it fails and both names stay as they were.
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    *error = ErrnoText(errno);
    return false;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

void InstallInterruptCleanup()
{
    for (int signal : kCleanupSignals) {
        // The old action is read first: under nohup, for example, SIGHUP arrives ignored, and
        // installing the handler would make it end the process again.
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;  // a signal the caller chose to ignore stays ignored
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        // Blocks the whole set while the handler runs, so a second signal cannot enter the cleanup
        // on the same thread halfway through.
        for (int other : kCleanupSignals)
            sigaddset(&action.sa_mask, other);
        ::sigaction(signal, &action, nullptr);
    }
}

void* RegisterTemporary(const std::string& path) { return g_temporaries.Add(path); }
void ReleaseTemporary(void* ticket) { g_temporaries.Release(ticket); }
bool Interrupted() { return g_temporaries.Interrupted(); }
void RemoveTemporariesNow()
{
    g_temporaries.RemoveAll([](const std::string& name) { ::unlink(name.c_str()); });
}

}  // namespace qbx::platform
