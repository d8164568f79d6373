#include "tools/qbx/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qbx::platform {

const std::string kPathSeparators = "/";

bool RenameOver(const std::string& from, const std::string& to, std::string* error)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    *error = std::strerror(errno);
    return false;
}

void SetBinaryStdio() {}

std::string ProcessTag() { return std::to_string(static_cast<long>(getpid())); }

unsigned CoreCount()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string PathKey(const std::string& path) { return path; }

}  // namespace qbx::platform
