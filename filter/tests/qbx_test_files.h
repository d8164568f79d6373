// Files for the filter tests: QBX files written into private directories
// (made with testsupport/, which this header brings in), and the PCM that
// the reader decodes from them (the same reader the qbx tool decodes with).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/qbx_format.h"
#include "testsupport/qbx_test_file.h"
#include "testsupport/test_signal.h"

namespace qbxtest {

// A fresh private directory under the temporary directory, with a trailing
// backslash; removed with its files by RemoveTestDirectory.
std::string MakeTestDirectory(const char* tag);
void RemoveTestDirectory(const std::string& directory);

// Writes bytes to path; false when that fails.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes);

// A file of the given length (4-bit mono 8000 samples/s unless told
// otherwise) of VoiceSignal, written to path.
bool WriteVoiceFile(const std::string& path, double seconds, uint16_t coding = qbxformat::kCodingAdpcm32,
                    uint32_t sampleRate = 8000, uint32_t seed = 1, uint16_t channels = 1);

// What the reader decodes from path after positioning at percent, in
// blocks of blockBytes (the stream's buffer size), up to maxBytes.
std::vector<uint8_t> ReferencePcm(const std::string& path, int percent, uint32_t blockBytes,
                                  size_t maxBytes = SIZE_MAX);

// A wide copy of an 8-bit path.
std::wstring Widen(const std::string& text);

}  // namespace qbxtest
