#include "tools/qbxplay/wav_sink.h"

#include <cstring>

namespace {

constexpr DWORD kHeaderBytes = 44;

void Put32(BYTE* p, DWORD v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
    p[2] = static_cast<BYTE>(v >> 16);
    p[3] = static_cast<BYTE>(v >> 24);
}

void Put16(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

// A canonical 44-byte PCM header for dataBytes of data.
void BuildHeader(BYTE* h, const WAVEFORMATEX& f, DWORD dataBytes)
{
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, WAVE_FORMAT_PCM);
    Put16(h + 22, f.nChannels);
    Put32(h + 24, f.nSamplesPerSec);
    Put32(h + 28, f.nAvgBytesPerSec);
    Put16(h + 32, f.nBlockAlign);
    Put16(h + 34, f.wBitsPerSample);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, dataBytes);
}

bool WriteAll(HANDLE file, const BYTE* data, DWORD size)
{
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

}  // namespace

WavSink::~WavSink()
{
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
}

bool WavSink::Open(const std::string& path, const WAVEFORMATEX& format)
{
    file_ = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE)
        return false;
    format_ = format;
    BYTE header[kHeaderBytes];
    BuildHeader(header, format_, 0);
    failed_ = !WriteAll(file_, header, kHeaderBytes);
    return !failed_;
}

bool WavSink::Append(const BYTE* data, DWORD size)
{
    if (failed_ || file_ == INVALID_HANDLE_VALUE)
        return false;
    if (size && !WriteAll(file_, data, size))
        failed_ = true;
    else
        dataBytes_ += size;
    return !failed_;
}

bool WavSink::Finish()
{
    if (file_ == INVALID_HANDLE_VALUE)
        return false;
    // A RIFF file cannot describe more than 4 GiB of data.
    if (dataBytes_ > 0xFFFFFFFFull - 36)
        failed_ = true;
    if (!failed_) {
        BYTE header[kHeaderBytes];
        BuildHeader(header, format_, static_cast<DWORD>(dataBytes_));
        failed_ = SetFilePointer(file_, 0, nullptr, FILE_BEGIN) != 0 || !WriteAll(file_, header, kHeaderBytes);
    }
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    return !failed_;
}
