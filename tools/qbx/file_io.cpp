#include "tools/qbx/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>

#include "tools/qbx/platform.h"

namespace qbx {

namespace {

    std::string ErrnoText() { return std::strerror(errno); }

    std::string TemporaryNameFor(const std::string& target)
    {
        static std::atomic<unsigned> counter {0};
        return target + ".tmp-" + platform::ProcessTag() + "-" + std::to_string(counter++);
    }

}  // namespace

bool ReadWholeFile(const std::string& path, std::istream& stdinStream, std::vector<uint8_t>* data, std::string* error)
{
    data->clear();
    if (path == "-") {
        char chunk[65536];
        while (stdinStream.read(chunk, sizeof chunk) || stdinStream.gcount() > 0)
            data->insert(data->end(), chunk, chunk + stdinStream.gcount());
        if (stdinStream.bad()) {
            *error = "cannot read standard input";
            return false;
        }
        return true;
    }
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = "cannot open: " + ErrnoText();
        return false;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data->insert(data->end(), chunk, chunk + n);
    const bool failed = std::ferror(f) != 0;
    const int readErrno = errno;
    std::fclose(f);
    if (failed) {
        *error = std::string("cannot read: ") + std::strerror(readErrno);
        return false;
    }
    return true;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::ostream& stdoutStream, std::string* error)
{
    Discard();
    writeError_.clear();
    if (path == "-") {
        stream_ = &stdoutStream;
        return true;
    }
    target_ = path;
    temporary_ = TemporaryNameFor(path);
    errno = 0;
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (file_ == nullptr) {
        *error = "cannot create: " + ErrnoText();
        temporary_.clear();
        return false;
    }
    return true;
}

void OutputFile::Write(const void* data, size_t size)
{
    if (!writeError_.empty() || size == 0)
        return;
    if (stream_ != nullptr) {
        stream_->write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!*stream_)
            writeError_ = "cannot write to standard output";
        return;
    }
    if (file_ == nullptr)
        return;
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size)
        writeError_ = "cannot write: " + ErrnoText();
}

void OutputFile::Rewrite(uint64_t offset, const void* data, size_t size)
{
    if (!writeError_.empty() || file_ == nullptr)
        return;
    errno = 0;
    const bool ok = std::fflush(file_) == 0 && std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0 &&
                    std::fwrite(data, 1, size, file_) == size && std::fseek(file_, 0, SEEK_END) == 0;
    if (!ok)
        writeError_ = "cannot write: " + ErrnoText();
}

bool OutputFile::Commit(std::string* error)
{
    if (stream_ != nullptr) {
        stream_->flush();
        if (writeError_.empty() && !*stream_)
            writeError_ = "cannot write to standard output";
        stream_ = nullptr;
        if (!writeError_.empty()) {
            *error = writeError_;
            return false;
        }
        return true;
    }
    if (file_ == nullptr) {
        *error = writeError_.empty() ? "no output open" : writeError_;
        return false;
    }
    errno = 0;
    if (std::fflush(file_) != 0 && writeError_.empty())
        writeError_ = "cannot write: " + ErrnoText();
    if (std::fclose(file_) != 0 && writeError_.empty())
        writeError_ = "cannot write: " + ErrnoText();
    file_ = nullptr;
    if (writeError_.empty()) {
        std::string reason;
        if (platform::RenameOver(temporary_, target_, &reason)) {
            temporary_.clear();
            return true;
        }
        writeError_ = "cannot rename into place: " + reason;
    }
    *error = writeError_;
    Discard();
    return false;
}

void OutputFile::Discard()
{
    stream_ = nullptr;
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace qbx
