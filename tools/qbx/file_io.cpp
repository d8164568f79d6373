/*
 * Reads command inputs, writes outputs by way of temporary files, and puts a buffer over a
 * platform file for use by a std::ostream. OutputFile::Open inspects the target and picks a mode;
 * Write, Rewrite and Commit act by that mode, and the first failure waits in writeError_ until
 * Commit reports it. An existing regular file changes only at the rename in Commit, so giving up
 * earlier leaves it as it was. FileOutputBuffer likewise keeps its first error, which
 * StreamWriteError digs out of the stream for messages.
 */
#include "tools/qbx/file_io.h"

#include <atomic>
#include <cstring>
#include <istream>
#include <ostream>

namespace qbx {

namespace {

    // Shared by all outputs of the process and atomic, so outputs opened on different threads draw
    // different serials.
    std::atomic<unsigned> g_serial {0};

    // Names tried for one temporary file before giving up.
    constexpr int kNameAttempts = 1000;

    constexpr size_t kCopyChunk = 65536;

    std::string JoinPath(const std::string& dir, const std::string& name)
    {
        // An empty dir yields the bare name; adding a slash there would point at the root
        // directory.
        if (dir.empty() || platform::kPathSeparators.find(dir.back()) != std::string::npos)
            return dir + name;
        return dir + "/" + name;
    }

    std::string NotWrittenOver(const std::string& input)
    {
        return "the same file as the input " + input + ": not written over";
    }

}  // namespace

// For "out/a.wav" and serial 7 the result is "out/a.wav.tmp-TAG-7", TAG being the process tag.
// Keeping the directory keeps the file on the target's file system, where a rename can put it in
// place.
std::string TemporaryNameFor(const std::string& target, unsigned serial)
{
    const size_t slash = target.find_last_of(platform::kPathSeparators);
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string suffix = ".tmp-" + platform::ProcessTag() + "-" + std::to_string(serial);
    if (name.size() + suffix.size() > platform::kMaxNameBytes) {
        size_t keep = platform::kMaxNameBytes - suffix.size();
        // name[keep] is the first byte to be cut. If it is a UTF-8 continuation byte (10xxxxxx),
        // the cut would split a character, so it moves back to that character's first byte: with a
        // two-byte character at 9 and 10, a keep of 10 becomes 9.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;  // not inside a character
        name.resize(keep);
    }
    return dir + name + suffix;
}

// ---------------------------------------------------------------------------
// InputStream

bool InputStream::Open(const std::string& path, std::istream& stdinStream, std::string* error)
{
    name_ = path;
    if (path == "-") {
        // A non-null stream_ is what marks standard input for Read and KnownSize; id_ keeps its
        // default value.
        stream_ = &stdinStream;
        return true;
    }
    if (!platform::OpenToRead(path, &file_, &id_, error)) {
        // Matches the platform layer's wording exactly; if that text changes, the hint is no
        // longer added.
        if (*error == "not a regular file")
            *error += " (to read a pipe, give - and redirect standard input)";
        return false;
    }
    std::string reason;
    if (!file_.Size(&size_, &reason)) {
        *error = "cannot read: " + reason;
        return false;
    }
    return true;
}

bool InputStream::Read(void* data, size_t size, size_t* got, std::string* error)
{
    *got = 0;
    if (stream_ != nullptr) {
        stream_->read(static_cast<char*>(data), static_cast<std::streamsize>(size));
        *got = static_cast<size_t>(stream_->gcount());
        // Reaching the end sets eofbit and failbit but not badbit, so a short or empty read still
        // succeeds and gcount tells its length.
        if (stream_->bad()) {
            *error = "cannot read standard input";
            return false;
        }
        return true;
    }
    char* p = static_cast<char*>(data);
    // One file read may return less than asked, so reading goes on until the buffer is full or a
    // read yields nothing.
    while (*got < size) {
        size_t n = 0;
        std::string reason;
        if (!file_.Read(p + *got, size - *got, &n, &reason)) {
            *error = "cannot read: " + reason;
            return false;
        }
        if (n == 0)
            break;
        *got += n;
    }
    return true;
}

bool InputStream::KnownSize(uint64_t* size) const
{
    if (stream_ != nullptr || !file_.IsOpen())
        return false;
    *size = size_;
    return true;
}

// ---------------------------------------------------------------------------
// OutputFile

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const std::string& path, std::ostream& stdoutStream, std::string* error, const OutputRules& rules)
{
    // An object may be opened again; whatever was not committed is thrown away first.
    Discard();
    writeError_.clear();
    if (path == "-") {
        for (const InputIdentity& input : rules.inputs)
            if (platform::SameFile(rules.standardOutput, input.id)) {
                *error = NotWrittenOver(input.name);
                return false;
            }
        stream_ = &stdoutStream;
        mode_ = Mode::kStream;
        return true;
    }
    platform::Node node;
    std::string reason;
    if (!platform::Inspect(path, &node, &reason)) {
        *error = "cannot create: " + reason;
        return false;
    }
    if (node.kind == platform::NodeKind::Directory) {
        *error = "cannot create: is a directory";
        return false;
    }
    for (const InputIdentity& input : rules.inputs)
        if (platform::SameFile(node.id, input.id)) {
            *error = NotWrittenOver(input.name);
            return false;
        }
    target_ = node.resolved;
    if (node.kind == platform::NodeKind::Other) {
        // A device or a pipe: written into, never replaced by a file.
        if (rules.rewritable) {
            // The spool is copied into the target, not renamed over it, so it need not lie beside
            // the target and may be on another file system.
            if (!CreateTemporary(JoinPath(platform::TemporaryDirectory(), "qbx-spool"), error))
                return false;
            mode_ = Mode::kSpool;
            return true;
        }
        if (!platform::OpenToWriteInto(target_, &file_, &reason)) {
            *error = "cannot open: " + reason;
            return false;
        }
        mode_ = Mode::kInto;
        return true;
    }
    if (!CreateTemporary(target_, error))
        return false;
    mode_ = Mode::kReplace;
    return true;
}

// Tries one serial after another until a name is free. Success hands the name and its ticket to
// the members, and from then on Discard cleans up; before that, each way out must release the
// local ticket itself.
bool OutputFile::CreateTemporary(const std::string& besides, std::string* error)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = TemporaryNameFor(besides, g_serial++);
        // Registered before it exists: an interruption from here on removes it.
        void* ticket = platform::RegisterTemporary(name);
        std::string reason;
        switch (platform::CreateNew(name, &file_, &reason)) {
        case platform::CreateResult::kCreated:
            temporary_ = name;
            ticket_ = ticket;
            if (platform::Interrupted()) {
                // The interruption may have looked before the file existed.
                Discard();
                *error = "interrupted";
                return false;
            }
            return true;
        // The existing file is not ours, so its name must not stay registered for removal. The
        // continue belongs to the for loop and draws the next serial.
        case platform::CreateResult::kExists: platform::ReleaseTemporary(ticket); continue;
        case platform::CreateResult::kFailed:
            platform::ReleaseTemporary(ticket);
            *error = "cannot create: " + reason;
            return false;
        }
    }
    *error = "cannot create: no free temporary name beside it";
    return false;
}

// The first error is kept, since later ones are often just its consequences.
void OutputFile::Fail(const std::string& error)
{
    if (writeError_.empty())
        writeError_ = error;
}

void OutputFile::Write(const void* data, size_t size)
{
    // After a failure nothing more is written, so no bytes can follow a gap.
    if (!writeError_.empty() || size == 0)
        return;
    std::string reason;
    switch (mode_) {
    case Mode::kNone: Fail("no output open"); return;
    case Mode::kStream:
        stream_->write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!*stream_)
            Fail(StreamWriteError(*stream_));
        return;
    case Mode::kReplace:
    case Mode::kInto:
    case Mode::kSpool:
        if (!file_.Write(data, size, &reason))
            Fail("cannot write: " + reason);
        return;
    }
}

void OutputFile::Rewrite(uint64_t offset, const void* data, size_t size)
{
    if (!writeError_.empty())
        return;
    std::string reason;
    if (mode_ != Mode::kReplace && mode_ != Mode::kSpool)
        Fail("cannot write: a stream, a device or a pipe cannot be rewritten");
    else if (!file_.WriteAt(offset, data, size, &reason))
        Fail("cannot write: " + reason);
}

// Each mode either finishes, discards its state and returns true, or breaks out to the common
// failure path at the end. Discard leaves writeError_ alone, so Failed() stays true after a failed
// Commit until the next Open.
bool OutputFile::Commit(std::string* error)
{
    std::string reason;
    switch (mode_) {
    case Mode::kNone: Fail("no output open"); break;
    case Mode::kStream:
        stream_->flush();
        if (!*stream_)
            Fail(StreamWriteError(*stream_));
        if (!writeError_.empty())
            break;
        Discard();
        return true;
    case Mode::kInto:
        if (!file_.Close(&reason))
            Fail("cannot write: " + reason);
        if (!writeError_.empty())
            break;
        Discard();
        return true;
    case Mode::kReplace:
        // Closing comes before the rename because a write error may show only then; the target
        // must not be replaced by an incomplete file.
        if (!file_.Close(&reason))
            Fail("cannot write: " + reason);
        if (!writeError_.empty())
            break;
        if (!platform::RenameOver(temporary_, target_, &reason)) {
            Fail("cannot rename into place: " + reason);
            break;
        }
        platform::ReleaseTemporary(ticket_);
        ticket_ = nullptr;
        // The temporary name no longer refers to our file after the rename. It is cleared so that
        // Discard does not try to remove it.
        temporary_.clear();
        Discard();
        return true;
    case Mode::kSpool: {
        // Complete now: copied into the device or pipe in one go.
        platform::File into;
        // The target is opened only here, so an output that failed earlier puts nothing into the
        // device or pipe.
        if (writeError_.empty() && !file_.Rewind(&reason))
            Fail("cannot write: " + reason);
        if (writeError_.empty() && !platform::OpenToWriteInto(target_, &into, &reason))
            Fail("cannot open: " + reason);
        std::vector<char> chunk(kCopyChunk);
        while (writeError_.empty()) {
            size_t got = 0;
            if (!file_.Read(chunk.data(), chunk.size(), &got, &reason) ||
                (got != 0 && !into.Write(chunk.data(), got, &reason)))
                Fail("cannot write: " + reason);
            else if (got == 0)
                break;
        }
        // Closed even after a failed copy; Fail then keeps the earlier reason.
        if (into.IsOpen() && !into.Close(&reason))
            Fail("cannot write: " + reason);
        if (!writeError_.empty())
            break;
        Discard();
        return true;
    }
    }
    *error = writeError_;
    Discard();
    return false;
}

// Serves both failure and the end of a successful Commit, and may be called repeatedly. The file
// is closed before it is removed, as some systems refuse to delete an open one, and the ticket is
// released last, so an interruption in between still finds the name registered. In the stream and
// write-into modes temporary_ is empty and nothing is removed.
void OutputFile::Discard()
{
    stream_ = nullptr;
    std::string ignored;
    file_.Close(&ignored);
    if (!temporary_.empty()) {
        platform::RemoveFile(temporary_);
        temporary_.clear();
    }
    if (ticket_ != nullptr) {
        platform::ReleaseTemporary(ticket_);
        ticket_ = nullptr;
    }
    mode_ = Mode::kNone;
}

// ---------------------------------------------------------------------------
// FileOutputBuffer

FileOutputBuffer::FileOutputBuffer(platform::File file, size_t capacity) : file_(std::move(file)), buffer_(capacity)
{
    // With capacity 0 there is no put area, so single characters go through overflow and blocks
    // through xsputn straight to the file.
    if (capacity > 0)
        setp(buffer_.data(), buffer_.data() + capacity);
}

FileOutputBuffer::~FileOutputBuffer() { Drain(); }

bool FileOutputBuffer::Put(const char* data, size_t size)
{
    if (!error_.empty())
        return false;
    std::string reason;
    if (size > 0 && !file_.Write(data, size, &reason)) {
        error_ = reason;
        return false;
    }
    return true;
}

bool FileOutputBuffer::Drain()
{
    if (buffer_.empty())
        return error_.empty();
    const size_t pending = static_cast<size_t>(pptr() - pbase());
    const bool ok = Put(pbase(), pending);
    // The buffer is emptied even if the write failed: those bytes are lost, not retried, and
    // error_ keeps later calls from writing.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return ok;
}

FileOutputBuffer::int_type FileOutputBuffer::overflow(int_type c)
{
    if (!Drain())
        return traits_type::eof();
    // An eof argument asks only for room, not for a character; not_eof returns a value that counts
    // as success.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    if (buffer_.empty())
        return Put(&ch, 1) ? c : traits_type::eof();
    *pptr() = ch;
    pbump(1);
    return c;
}

// With 65536 bytes of capacity and 60000 pending, a block of 10000 does not fit, so the buffer is
// drained and the block copied in. A block of 65536 or more goes directly to the file, after the
// drain so that the bytes keep their order.
std::streamsize FileOutputBuffer::xsputn(const char* data, std::streamsize size)
{
    const size_t n = static_cast<size_t>(size);
    if (!error_.empty())
        return 0;
    if (n <= static_cast<size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), data, n);
        pbump(static_cast<int>(n));
        return size;
    }
    if (!Drain())
        return 0;
    if (n < buffer_.size()) {
        std::memcpy(pptr(), data, n);
        pbump(static_cast<int>(n));
        return size;
    }
    return Put(data, n) ? size : 0;
}

// The -1 makes ostream::flush set badbit, which is how callers that test the stream learn of the
// failure.
int FileOutputBuffer::sync() { return Drain() ? 0 : -1; }

// Drain's result is not needed, as error_ holds its reason. The file is closed either way, and a
// close error counts only if nothing failed before.
bool FileOutputBuffer::Close(std::string* error)
{
    Drain();
    std::string reason;
    if (!file_.Close(&reason) && error_.empty())
        error_ = reason;
    *error = error_;
    return error_.empty();
}

std::string StreamWriteError(std::ostream& stream)
{
    // The cast gives null for another kind of buffer, and the message then goes without a reason.
    const auto* buffer = dynamic_cast<const FileOutputBuffer*>(stream.rdbuf());
    if (buffer != nullptr && !buffer->Error().empty())
        return "cannot write: " + buffer->Error();
    return "cannot write";
}

}  // namespace qbx
