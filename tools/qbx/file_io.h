// Whole-file input and crash-safe output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

namespace qbx {

// Reads all of `path` ("-" reads `stdinStream`). On failure returns false
// with a message such as "cannot open: No such file or directory".
bool ReadWholeFile(const std::string& path, std::istream& stdinStream, std::vector<uint8_t>* data, std::string* error);

// An output file that appears under its name only once it is complete. It is
// written to a temporary name beside the target and renamed over the target
// by Commit; if the object is destroyed without a successful Commit the
// temporary file is removed and the target is left as it was. The path "-"
// writes to the given stream instead (standard output).
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    bool Open(const std::string& path, std::ostream& stdoutStream, std::string* error);
    bool IsStream() const { return stream_ != nullptr; }

    // Appends bytes. Failures are remembered and reported by Commit.
    void Write(const void* data, size_t size);
    // Overwrites bytes already written (not for streams).
    void Rewrite(uint64_t offset, const void* data, size_t size);

    // Flushes, closes and renames into place. On failure the target is left
    // untouched and *error says why ("cannot write: No space left on device").
    bool Commit(std::string* error);

    // Throws the partial output away.
    void Discard();

private:
    std::string target_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    std::ostream* stream_ = nullptr;
    std::string writeError_;
};

}  // namespace qbx
