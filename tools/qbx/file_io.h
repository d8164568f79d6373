// Input streams, outputs that never destroy anything, and standard output
// that knows why it failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <streambuf>
#include <string>
#include <vector>

#include "tools/qbx/platform.h"
#include "tools/wav/wav_writer.h"

namespace qbx {

// An input named on the command line and the file it is.
struct InputIdentity {
    std::string name;
    platform::FileId id;
};

// The input of a command that reads front to back (encode, g726): a regular
// file by name, or "-" for the given stream (standard input, which may be a
// pipe). Named pipes and devices are refused: opening one could wait, and a
// pipe is read through standard input instead.
class InputStream {
public:
    // On failure returns false with one line: "cannot open: REASON", "cannot
    // open: is a directory" or "not a regular file (...)".
    bool Open(const std::string& path, std::istream& stdinStream, std::string* error);
    // Reads up to size bytes, fewer only at the end. *got is 0 at the end.
    bool Read(void* data, size_t size, size_t* got, std::string* error);
    // The size of a regular file, known before reading; false for a stream.
    bool KnownSize(uint64_t* size) const;
    // The file, for the same-file test of outputs (unknown for a stream).
    InputIdentity Identity() const { return {name_, id_}; }

private:
    std::string name_;
    std::istream* stream_ = nullptr;
    platform::File file_;
    platform::FileId id_;
    uint64_t size_ = 0;
};

// What an output must respect.
struct OutputRules {
    // Files it must never be, however its name is spelt.
    std::vector<InputIdentity> inputs;
    // The file behind standard output, when "-" is the output.
    platform::FileId standardOutput;
    // Rewrite is used: a target that is no regular file (a device or a pipe)
    // is then written through a temporary file and copied into at Commit.
    bool rewritable = false;
};

// An output that never destroys anything. A regular file (or a name that
// does not exist yet) is written under a temporary name beside it and
// renamed over it by Commit; a symbolic link is followed, so the file it
// points to is replaced and the link kept. Anything else, a device or a
// pipe, is written into as it is, never replaced. An output that is one of
// the inputs is refused. If the object is destroyed without a successful
// Commit the temporary file is removed; temporary files are also removed
// when the process is interrupted (platform::InstallInterruptCleanup). The
// path "-" writes to the given stream (standard output).
class OutputFile : public wav::Output {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // On failure *error says why ("cannot create: REASON", "the same file as
    // the input IN: not written over").
    bool Open(const std::string& path, std::ostream& stdoutStream, std::string* error, const OutputRules& rules = {});

    // Appends bytes. Failures are remembered and reported by Commit.
    void Write(const void* data, size_t size) override;
    // Overwrites bytes already written (not for streams; for devices and
    // pipes only when opened rewritable).
    void Rewrite(uint64_t offset, const void* data, size_t size) override;

    // True once a write failed (Commit then says why).
    bool Failed() const { return !writeError_.empty(); }

    // Flushes, closes and puts the output in place. On failure the target is
    // left untouched (a device or pipe keeps what it was given) and *error
    // says why ("cannot write: No space left on device").
    bool Commit(std::string* error);

    // Throws the partial output away.
    void Discard();

private:
    enum class Mode { kNone, kStream, kReplace, kInto, kSpool };

    bool CreateTemporary(const std::string& besides, std::string* error);
    void Fail(const std::string& error);

    Mode mode_ = Mode::kNone;
    std::string target_;      // where the data goes: the resolved name
    std::string temporary_;   // the file being written, while there is one
    void* ticket_ = nullptr;  // its registration for interruptions
    platform::File file_;
    std::ostream* stream_ = nullptr;
    std::string writeError_;
};

// The temporary name for target: beside it, its name shortened as far as
// needed for the whole name to fit platform::kMaxNameBytes (never inside a
// UTF-8 character), then ".tmp-PROCESS-SERIAL".
std::string TemporaryNameFor(const std::string& target, unsigned serial);

// A stream buffer over a platform file (standard output or error) that
// remembers why a write failed. capacity 0 writes every call through.
class FileOutputBuffer : public std::streambuf {
public:
    explicit FileOutputBuffer(platform::File file, size_t capacity = 65536);
    ~FileOutputBuffer() override;

    // The reason of the first failure, empty while none.
    const std::string& Error() const { return error_; }
    // Flushes and closes; false with the reason when anything failed.
    bool Close(std::string* error);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

private:
    bool Drain();
    bool Put(const char* data, size_t size);

    platform::File file_;
    std::vector<char> buffer_;
    std::string error_;
};

// "cannot write" and, when the stream is a FileOutputBuffer that knows it,
// ": REASON".
std::string StreamWriteError(std::ostream& stream);

}  // namespace qbx
