// Reader of QBX voice files: checks the header, finds the format chunk,
// reports format and duration, positions by whole percent of the voice data
// and decodes the voice data block by block into 16-bit linear PCM.
//
// The reader has no lock of its own; its user serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <string>

#include "codec/adpcm_coder.h"
#include "reader/file_source.h"
#include "reader/qbx_fault.h"
#include "reader/qbx_format.h"

// Plain values rather than an enumeration of classes: callers test them as
// bits (the filter and the fuzz target do), and they cross module boundaries
// as the numbers they are.
enum QbxReaderResult : int32_t {
    ReaderOk = 0,
    ReaderNoFile = 1,          // the file cannot be opened, or no file is open
    ReaderReadFailed = 2,      // a read from the file failed
    ReaderBadFormat = 4,       // not a QBX file, or no usable format chunk
    ReaderBadPercent = 8,      // a position outside 0 to 100 percent
    ReaderEndOfData = 0x1000,  // the voice data is exhausted (DecodeBlock only)
};

class CQbxFileReader {
public:
    // Longest path the reader stores, in bytes without the terminating NUL.
    static constexpr size_t kMaxPathLength = 259;

    CQbxFileReader();
    virtual ~CQbxFileReader();
    CQbxFileReader(const CQbxFileReader&) = delete;
    CQbxFileReader& operator=(const CQbxFileReader&) = delete;

    // Opens the file at path (8-bit, NUL-terminated), or reopens the stored
    // path when path is null. A file that opens is stored as the path even
    // when its contents are then refused; a longer path than kMaxPathLength is
    // refused with ReaderNoFile. Any file still open is closed first.
    // Results: ReaderOk; ReaderNoFile (the reader is failed); ReaderReadFailed
    // or ReaderBadFormat (the reader is closed). Fault() tells why.
    // A file of 4 GiB or more is refused with ReaderBadFormat: its sizes and
    // offsets do not fit the format's 32 bits.
    QbxReaderResult Open(const char* path = nullptr);
#ifdef _WIN32
    // The same for a UTF-16 name, opened with the wide file functions, so
    // that names outside the 8-bit code page open too. The name is stored
    // for reopening (WidePath) and Path() becomes empty.
    QbxReaderResult Open(const wchar_t* path);
    const std::wstring& WidePath() const { return widePath_; }
#endif

    // Why the last Open refused its file; QbxFault::None after a success.
    QbxFault Fault() const { return fault_; }
    // Fault() in words, for people.
    std::string FaultText() const;

    // Closes the file, if any. The stored path is kept.
    void Close();

    // The format record's channels, sample rate and bits per sample.
    // ReaderNoFile, outputs untouched, unless open.
    QbxReaderResult GetAudioFormat(uint32_t& channels, uint32_t& sampleRate, uint32_t& bitsPerSample) const;

    // Length of the voice data in seconds. ReaderNoFile with 0.0 unless open.
    QbxReaderResult GetDurationSeconds(double& seconds) const;

    // Positions at percent (0 to 100) of the voice data, rounded down to a
    // whole group of code words, with the bit buffer emptied and the decoder
    // reset. ReaderBadPercent, changing nothing, for any other percent.
    QbxReaderResult SeekPercent(int32_t percent);

    // Decodes into destination as many 16-bit samples (little-endian) as fit
    // in capacity rounded down to whole blocks. produced receives the bytes
    // stored. ReaderEndOfData once the voice data ran out (since the last
    // Open), and whenever no file is open; otherwise ReaderOk.
    QbxReaderResult DecodeBlock(uint8_t* destination, uint32_t capacity, uint32_t& produced);

    bool IsOpen() const { return state_ == State::Open; }
    bool IsClosed() const { return state_ == State::Closed; }
    bool IsFailed() const { return state_ == State::Failed; }

    // The stored path; empty until a file has been opened.
    const char* Path() const { return path_; }

    // Facts about the open file (meaningful only while open).
    const uint8_t* FormatRecord() const { return formatRecord_; }
    qbxformat::FormatFields Format() const { return qbxformat::ParseFormatRecord(formatRecord_); }
    uint32_t ChunkAreaSize() const;
    uint32_t DataOffset() const { return qbxformat::kFileHeaderSize + ChunkAreaSize(); }
    uint32_t DataSize() const { return dataSize_; }
    bool EndOfData() const { return endOfData_; }

protected:
    // Opens the file to read; the platform's OpenFileSource by default.
    virtual std::unique_ptr<FileSource> OpenSource(const char* path);

private:
    enum class State { Closed, Failed, Open };
    enum class Fetch { Ok, Short, Failed };

    // Open's checks of the contents, once the file is open.
    QbxReaderResult Start(std::unique_ptr<FileSource> source);
    // Records why Open refused the file, closes it and returns result.
    QbxReaderResult Refuse(QbxReaderResult result, QbxFault fault);
    QbxReaderResult FindFormatChunk(uint32_t chunkAreaSize);
    // Logical positioning and reading through the buffer.
    void SetPosition(uint64_t offset);
    Fetch ReadExact(uint8_t* destination, uint32_t count);
    // Refills the buffer from the current position.
    Fetch Refill();
    // Takes up to count code words of codeBits bits, one per byte; fewer when
    // the voice data runs out.
    size_t TakeCodeWords(int codeBits, uint8_t* codes, size_t count);
    template <int Bits>
    size_t TakeCodeWordsOf(uint8_t* codes, size_t count);

    static constexpr uint32_t kBufferSize = 8192;

    State state_ = State::Closed;
    std::unique_ptr<FileSource> source_;
    uint8_t fileHeader_[qbxformat::kFileHeaderSize] = {};
    uint8_t formatRecord_[qbxformat::kFormatRecordSize] = {};
    char path_[kMaxPathLength + 1] = {};
#ifdef _WIN32
    std::wstring widePath_;  // set while the stored name is a wide one
#endif
    QbxFault fault_ = QbxFault::None;
    uint32_t dataSize_ = 0;
    bool endOfData_ = false;
    uint32_t bitBuffer_ = 0;
    int32_t bitCount_ = 0;
    AdpcmCoderState coderState_ = {};

    // buffer_[0 .. bufferLength_) holds the file bytes from bufferStart_; the
    // next byte taken is buffer_[bufferCursor_]. sourcePosition_ is where the
    // file itself stands.
    uint64_t bufferStart_ = 0;
    uint32_t bufferLength_ = 0;
    uint32_t bufferCursor_ = 0;
    uint64_t sourcePosition_ = 0;
    uint8_t buffer_[kBufferSize];
};
