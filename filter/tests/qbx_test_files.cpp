#include "filter/tests/qbx_test_files.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "codec/adpcm_coder.h"
#include "reader/qbx_file_reader.h"

namespace qbxtest {

std::vector<int16_t> TestSignal(size_t samples, uint32_t seed)
{
    std::vector<int16_t> pcm(samples);
    uint32_t noise = seed * 2654435761u + 1;
    for (size_t i = 0; i < samples; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 8000.0;
        const double v = 9000.0 * std::sin(2 * 3.14159265358979 * (180.0 + 40.0 * seed) * t) +
                         4000.0 * std::sin(2 * 3.14159265358979 * 1270.0 * t) +
                         static_cast<double>(static_cast<int32_t>(noise >> 20) - 2048);
        pcm[i] = static_cast<int16_t>(v);
    }
    return pcm;
}

std::vector<uint8_t> EncodeVoiceData(uint16_t coding, const std::vector<int16_t>& pcm)
{
    const int bits = qbxformat::CodeWordBits(coding);
    AdpcmCoderState state;
    AdpcmCoder::ResetState(state);
    std::vector<uint8_t> out;
    uint32_t buffer = 0;
    int count = 0;
    for (int16_t sample : pcm) {
        int32_t code = 0;
        switch (coding) {
        case qbxformat::kCodingAdpcm24: code = AdpcmCoder::Encode24(sample, PcmCoding::Linear, state); break;
        case qbxformat::kCodingAdpcm40: code = AdpcmCoder::Encode40(sample, PcmCoding::Linear, state); break;
        default: code = AdpcmCoder::Encode32(sample, PcmCoding::Linear, state); break;
        }
        buffer |= static_cast<uint32_t>(code & ((1 << bits) - 1)) << count;
        count += bits;
        while (count >= 8) {
            out.push_back(static_cast<uint8_t>(buffer));
            buffer >>= 8;
            count -= 8;
        }
    }
    if (count > 0)
        out.push_back(static_cast<uint8_t>(buffer));
    return out;
}

std::vector<uint8_t> BuildQbxFile(const qbxformat::FormatFields& format, const std::vector<uint8_t>& voiceData)
{
    // A chunk the reader must skip, then the format chunk.
    const uint32_t otherBody = 8;
    const uint32_t chunkArea = qbxformat::kChunkHeaderSize + otherBody + qbxformat::kFormatRecordSize;
    // Sized once for everything: growing it by the voice data misleads GCC's
    // bounds warning.
    std::vector<uint8_t> file(qbxformat::kFileHeaderSize + chunkArea + voiceData.size(), 0);
    qbxformat::BuildFileHeader(chunkArea, file.data());
    uint8_t* other = file.data() + qbxformat::kFileHeaderSize;
    other[0] = 'I', other[1] = 'N', other[2] = 'F', other[3] = 'O';
    qbxformat::StoreLe32(other + qbxformat::kChunkBodySizeOffset, otherBody);
    qbxformat::BuildFormatRecord(format, other + qbxformat::kChunkHeaderSize + otherBody);
    std::copy(voiceData.begin(), voiceData.end(), file.begin() + qbxformat::kFileHeaderSize + chunkArea);
    return file;
}

std::string MakeTestDirectory(const char* tag)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char dir[MAX_PATH];
    std::snprintf(dir, sizeof dir, "%sqbxfilter-%s-%lu-%lu\\", temp, tag, GetCurrentProcessId(), GetTickCount());
    CreateDirectoryA(dir, nullptr);
    return dir;
}

void RemoveTestDirectory(const std::string& directory)
{
    // Through the wide functions: tests also leave files whose names the
    // ANSI code page cannot spell.
    const std::wstring wide = Widen(directory);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((wide + L"*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((wide + found.cFileName).c_str());
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(wide.c_str());
}

bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return WriteFileBytes(Widen(path), bytes);
}

bool WriteVoiceFile(const std::string& path, double seconds, uint16_t coding, uint32_t sampleRate, uint32_t seed,
                    uint16_t channels)
{
    qbxformat::FormatFields format;
    format.coding = coding;
    format.sampleRate = sampleRate;
    format.channels = channels;
    format.blockAlignment = static_cast<uint16_t>(2 * channels);
    // One code word for each sample of each channel.
    const auto samples = static_cast<size_t>(seconds * sampleRate) * channels;
    return WriteFileBytes(path, BuildQbxFile(format, EncodeVoiceData(coding, TestSignal(samples, seed))));
}

std::vector<uint8_t> ReferencePcm(const std::string& path, int percent, uint32_t blockBytes, size_t maxBytes)
{
    std::vector<uint8_t> pcm;
    CQbxFileReader reader;
    if (reader.Open(path.c_str()) != ReaderOk || reader.SeekPercent(percent) != ReaderOk)
        return pcm;
    std::vector<uint8_t> block(blockBytes);
    for (;;) {
        uint32_t produced = 0;
        const QbxReaderResult result = reader.DecodeBlock(block.data(), blockBytes, produced);
        pcm.insert(pcm.end(), block.begin(), block.begin() + produced);
        if (result != ReaderOk || produced == 0 || pcm.size() >= maxBytes)
            break;
    }
    if (pcm.size() > maxBytes)
        pcm.resize(maxBytes);
    return pcm;
}

std::wstring Widen(const std::string& text)
{
    std::wstring wide(text.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(n > 0 ? n - 1 : 0);
    return wide;
}

}  // namespace qbxtest
