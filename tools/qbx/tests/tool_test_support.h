// Scratch directories, file helpers and in-process command runs for the qbx
// tool tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/qbx/commands.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>
#endif

#include <cerrno>
#include <cstring>

namespace qbx::test {

namespace fs = std::filesystem;

// Paths from and to UTF-8, the tool's own encoding of names on every platform.
inline fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
inline std::string Utf8Of(const fs::path& path)
{
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir()
    {
        static std::atomic<unsigned> counter {0};
        const auto stamp = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
        path_ = fs::temp_directory_path() / ("qbx-tool-test-" + stamp + "-" + std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // The UTF-8 name of an entry.
    std::string operator/(const std::string& name) const { return Utf8Of(path_ / PathOf(name)); }
    const fs::path& path() const { return path_; }

    // Names of the entries in the directory, sorted.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_))
            names.push_back(Utf8Of(e.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream f(PathOf(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(PathOf(path), std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The outcome of one in-process "qbx ..." run.
struct RunResult {
    int status;
    std::string out;
    std::string err;
};

inline RunResult RunQbxCommand(const std::vector<std::string>& args, const std::string& input = {},
                               unsigned threads = 4)
{
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    Console io {in, out, err, threads};
    const int status = RunQbx(args, io);
    return {status, out.str(), err.str()};
}

#ifndef _WIN32
// A character device of the memory driver (1: 3 null, 5 zero, 7 full) to
// write into. As root a private node in dir, so that a fault cannot replace
// the system's own; otherwise the system's, which a fault cannot replace
// without root either.
inline std::string CharDevice(const ScratchDir& dir, const char* name, unsigned minor)
{
    if (geteuid() != 0)
        return std::string("/dev/") + name;
    std::string node = dir / name;
    EXPECT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, minor)), 0) << std::strerror(errno);
    return node;
}

inline bool IsCharDevice(const std::string& path, unsigned minor)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == minor;
}
#endif

// The bundled sample recording and the WAV file it was made from.
inline const std::string kSample = std::string(QBX_SOURCE_DIR) + "/samples/speech.qbx";
inline const std::string kSampleWav = std::string(QBX_SOURCE_DIR) + "/samples/speech.wav";

// The system's own words for a full disk, as the tool reports them.
inline std::string DiskFullText()
{
#ifdef _WIN32
    wchar_t text[512] = {};
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_DISK_FULL, 0,
                             text, 512, nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.'))
        --n;
    return Utf8Of(fs::path(std::wstring(text, n)));
#else
    return std::strerror(ENOSPC);
#endif
}

inline std::vector<uint8_t> AsBytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace qbx::test
