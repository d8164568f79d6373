#include <exception>
#include <map>
#include <ostream>

#include "reader/qbx_file_reader.h"
#include "tools/qbx/cli_args.h"
#include "tools/qbx/command_util.h"
#include "tools/qbx/commands.h"
#include "tools/qbx/file_io.h"
#include "tools/qbx/job_runner.h"
#include "tools/qbx/platform.h"
#include "tools/qbx/qbx_input.h"
#include "tools/qbx/wav_file.h"

namespace qbx {

namespace {

constexpr const char* kDecodeHelp =
    "usage: qbx decode [-o OUT | -d DIR] FILE...\n"
    "Decodes QBX voice files to 16-bit PCM WAV files.\n"
    "  -o OUT   write the one FILE's WAV to OUT (- for standard output)\n"
    "  -d DIR   write each FILE's WAV into DIR\n"
    "Without -o each WAV goes beside its FILE, named with .wav in place of\n"
    ".qbx. Several files are decoded in parallel.\n";

// Bytes of PCM asked of the reader per call, before rounding to its blocks.
constexpr uint32_t kDecodeChunk = 256 * 1024;

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of(platform::kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// FILE.qbx -> FILE.wav (any case of the extension); other names get .wav added.
std::string WavNameFor(const std::string& path) {
  const size_t dot = path.size() >= 4 ? path.size() - 4 : std::string::npos;
  if (dot != std::string::npos && path[dot] == '.') {
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c | 0x20);
    if (ext == "qbx" && dot > 0 && platform::kPathSeparators.find(path[dot - 1]) == std::string::npos)
      return path.substr(0, dot) + ".wav";
  }
  return path + ".wav";
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && platform::kPathSeparators.find(dir.back()) != std::string::npos)
    return dir + name;
  return dir + "/" + name;
}

// Decodes one file into out; returns false with a reason.
bool DecodeFile(const std::string& inPath, const std::string& outPath, std::ostream& stdoutStream,
                std::string* error, std::string* failedPath) {
  *failedPath = inPath;
  CQbxFileReader reader;
  if (!OpenQbxFile(reader, inPath, error)) return false;
  const qbxformat::FormatFields f = reader.Format();
  const int bits = qbxformat::CodeWordBits(f.coding);
  if (bits == 0) {
    *error = "unsupported coding " + std::to_string(f.coding);
    return false;
  }
  if (f.channels == 0 || f.sampleRate == 0 || f.blockAlignment == 0) {
    *error = std::string("unusable format chunk: ") +
             (f.channels == 0 ? "0 channels" : f.sampleRate == 0 ? "sample rate 0" : "block alignment 0");
    return false;
  }
  const uint64_t expectedBytes = uint64_t{8} * reader.DataSize() / bits * 2;
  if (expectedBytes > kWavMaxDataBytes) {
    *error = "too long for a WAV file";
    return false;
  }

  OutputFile out;
  *failedPath = outPath;
  if (!out.Open(outPath, stdoutStream, error)) return false;
  const uint32_t capacity = kDecodeChunk - kDecodeChunk % f.blockAlignment + f.blockAlignment;
  std::vector<uint8_t> block(capacity);
  std::vector<uint8_t> whole;  // a stream cannot be rewound to fix the header
  uint8_t header[kWavHeaderSize] = {};
  if (!out.IsStream()) out.Write(header, sizeof header);
  uint64_t total = 0;
  for (;;) {
    uint32_t produced = 0;
    const QbxReaderResult result = reader.DecodeBlock(block.data(), capacity, produced);
    total += produced;
    if (total > kWavMaxDataBytes) {
      *failedPath = inPath;
      *error = "too long for a WAV file";
      return false;
    }
    if (out.IsStream()) whole.insert(whole.end(), block.begin(), block.begin() + produced);
    else out.Write(block.data(), produced);
    if (result != ReaderOk || produced == 0) break;
  }
  reader.Close();
  BuildWavHeader(f.channels, f.sampleRate, static_cast<uint32_t>(total), header);
  if (out.IsStream()) {
    out.Write(header, sizeof header);
    out.Write(whole.data(), whole.size());
  } else {
    out.Rewrite(0, header, sizeof header);
  }
  return out.Commit(error);
}

}  // namespace

int RunDecode(const std::vector<std::string>& args, Console& io) {
  ParsedArgs a;
  std::string error;
  if (!ParseArgs(args, {{"-o", true}, {"-d", true}, {"--help", false}, {"-h", false}}, &a, &error))
    return UsageError(io, "decode", error);
  if (a.Has("--help") || a.Has("-h")) {
    io.out << kDecodeHelp;
    return kExitOk;
  }
  if (a.operands.empty()) return UsageError(io, "decode", "no file given");
  if (a.Has("-o") && a.Has("-d")) return UsageError(io, "decode", "-o and -d exclude each other");
  if (a.Has("-o") && a.operands.size() > 1)
    return UsageError(io, "decode", "-o takes one file; use -d DIR for several");
  if (a.Has("-d") && !platform::IsDirectory(a.values["-d"]))
    return FileError(io, a.values["-d"], "not a directory");

  std::vector<std::string> outputs;
  std::map<std::string, std::string> claimedBy;
  for (const std::string& in : a.operands) {
    std::string out = a.Has("-o")   ? a.values["-o"]
                      : a.Has("-d") ? JoinPath(a.values["-d"], WavNameFor(BaseName(in)))
                                    : WavNameFor(in);
    if (out != "-") {
      const auto [it, fresh] = claimedBy.emplace(out, in);
      if (!fresh)
        return UsageError(io, "decode", in + " and " + it->second + " would both be written to " + out);
    }
    outputs.push_back(std::move(out));
  }

  const size_t count = a.operands.size();
  std::vector<std::string> errors(count);
  std::vector<std::string> failedPaths(count);
  std::vector<char> ok(count, 0);
  RunJobs(count, io.threads, [&](size_t i) {
    try {
      ok[i] = DecodeFile(a.operands[i], outputs[i], io.out, &errors[i], &failedPaths[i]);
    } catch (const std::exception& e) {
      errors[i] = std::string("cannot decode: ") + e.what();
      failedPaths[i] = a.operands[i];
    }
  });
  int status = kExitOk;
  for (size_t i = 0; i < count; ++i)
    if (!ok[i]) status = FileError(io, failedPaths[i], errors[i]);
  return status;
}

}  // namespace qbx
