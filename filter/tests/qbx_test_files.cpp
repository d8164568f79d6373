/*
 * Builds the input files for the filter tests and the PCM they are compared with. A test makes a
 * directory, writes a generated QBX file into it and removes both at the end; ReferencePcm reads
 * such a file back through CQbxFileReader alone, so the result does not depend on the filter. The
 * 8-bit paths are ANSI and go through Widen before a file is created or deleted.
 */
#include "filter/tests/qbx_test_files.h"

#include <windows.h>

#include <cstdio>

#include "reader/qbx_file_reader.h"

namespace qbxtest {

std::string MakeTestDirectory(const char* tag)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char dir[MAX_PATH];
    // GetTempPathA ends its answer with a backslash, so the format puts none before the name. The
    // process id keeps test programs that run at the same time apart.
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
    // The pattern is formed by plain appending, so directory must end in a backslash.
    // Subdirectories are passed over, and one that is left makes the final removal fail.
    HANDLE find = FindFirstFileW((wide + L"*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((wide + found.cFileName).c_str());
        } while (FindNextFileW(find, &found));
        // An open search handle would keep the directory in use, so it goes before the removal.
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
    // An empty vector skips the write and still succeeds: the file has been created with no
    // content, and written is 0 as expected.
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
    // The sample count is cut to whole samples before it is multiplied by the channels, so each
    // channel gets the same number: 1.5 samples in two channels give 2 values, not 3.
    return WriteFileBytes(path, BuildQbxFile(format, EncodeVoiceData(coding, VoiceSignal(samples, seed))));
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
        // What a block produced is kept even when the call reports an error or the end. Whole
        // blocks are added, so the limit may be passed: full blocks of 4096 with maxBytes 10000
        // stop at 12288 and are cut below.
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
    // With -1 as the length the count includes the terminator, which is dropped here: "a.qbx"
    // converts to 6 units and leaves 5. A failed conversion gives an empty string.
    wide.resize(n > 0 ? n - 1 : 0);
    return wide;
}

}  // namespace qbxtest
