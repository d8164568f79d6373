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

namespace qbx::test {

namespace fs = std::filesystem;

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
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

    // Names of the entries in the directory, sorted.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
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

inline std::vector<uint8_t> AsBytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace qbx::test
