// QBX files for the filter tests, made on the fly with the codec's encoders,
// and the PCM that the reader decodes from them (the same reader the qbx
// tool decodes with).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/qbx_format.h"

namespace qbxtest {

// A deterministic voice-like test signal: two tones and a little noise.
std::vector<int16_t> TestSignal(size_t samples, uint32_t seed = 1);

// The signal encoded with the coding's encoder and packed into the QBX bit
// stream (least significant bit first).
std::vector<uint8_t> EncodeVoiceData(uint16_t coding, const std::vector<int16_t>& pcm);

// A complete file: header, one unrelated chunk, the format chunk, the data.
std::vector<uint8_t> BuildQbxFile(const qbxformat::FormatFields& format, const std::vector<uint8_t>& voiceData);

// A fresh private directory under the temporary directory, with a trailing
// backslash; removed with its files by RemoveTestDirectory.
std::string MakeTestDirectory(const char* tag);
void RemoveTestDirectory(const std::string& directory);

// Writes bytes to path; false when that fails.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool WriteFileBytes(const std::wstring& path, const std::vector<uint8_t>& bytes);

// A file of the given length (4-bit mono 8000 samples/s unless told
// otherwise), written to path.
bool WriteVoiceFile(const std::string& path, double seconds, uint16_t coding = qbxformat::kCodingAdpcm32,
                    uint32_t sampleRate = 8000, uint32_t seed = 1, uint16_t channels = 1);

// What the reader decodes from path after positioning at percent, in
// blocks of blockBytes (the stream's buffer size), up to maxBytes.
std::vector<uint8_t> ReferencePcm(const std::string& path, int percent, uint32_t blockBytes,
                                  size_t maxBytes = SIZE_MAX);

// A wide copy of an 8-bit path.
std::wstring Widen(const std::string& text);

}  // namespace qbxtest
