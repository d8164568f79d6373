#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "reader/file_source.h"

namespace {

class PosixFileSource final : public FileSource {
public:
    explicit PosixFileSource(int fd) : fd_(fd) {}
    ~PosixFileSource() override { ::close(fd_); }

    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override
    {
        got = 0;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, count);
            if (n >= 0) {
                got = static_cast<uint32_t>(n);
                return true;
            }
            if (errno != EINTR)
                return false;
        }
    }

    bool SeekTo(uint32_t offset) override
    {
        return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
    }

    bool GetSize(uint64_t& size) override
    {
        struct stat st;
        if (::fstat(fd_, &st) != 0 || st.st_size < 0)
            return false;
        size = static_cast<uint64_t>(st.st_size);
        return true;
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<FileSource> OpenFileSource(const char* path)
{
    // Non-blocking: opening a named pipe to read would wait for a writer (and
    // some devices wait too). Only a regular file is read: a pipe or a device
    // has no size to find the voice data by, and cannot be read twice.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<PosixFileSource>(fd);
}
