/*
 * Decodes QBX voice files to WAV files, several at a time. RunDecode settles every output name and
 * the list of protected inputs before any decoding starts, then runs one DecodeQbxToWav job per
 * operand. The jobs share the rules read-only and each fills its own failure slot; the failures
 * are printed once the jobs are over. A decode computes the exact PCM size first, because the WAV
 * header goes out ahead of the samples, and commits its output only when that many bytes came
 * through.
 */
#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <optional>
#include <ostream>

#include "reader/qbx_file_reader.h"
#include "tools/qbx/cli_args.h"
#include "tools/qbx/command_util.h"
#include "tools/qbx/commands.h"
#include "tools/qbx/decode_file.h"
#include "tools/qbx/file_io.h"
#include "tools/qbx/job_runner.h"
#include "tools/qbx/platform.h"
#include "tools/qbx/qbx_input.h"
#include "tools/wav/wav_writer.h"

namespace qbx {

namespace {

    constexpr const char* kDecodeHelp =
        "usage: qbx decode [-o OUT | -d DIR] FILE...\n"
        "Decodes QBX voice files to 16-bit PCM WAV files.\n"
        "  -o OUT   write the one FILE's WAV to OUT (- for standard output)\n"
        "  -d DIR   write each FILE's WAV into DIR\n"
        "Without -o each WAV goes beside its FILE, named with .wav in place of\n"
        ".qbx. Several files are decoded in parallel.\n"
        "Each FILE must be a regular file: a QBX file is read by name, not from a\n"
        "pipe, a device or standard input. A WAV file replaces an existing file only\n"
        "once it is complete; a device or a pipe given as OUT is written into,\n"
        "a symbolic link keeps pointing at the new file, and no output may be one of\n"
        "the FILEs. A file without voice data is refused (there is nothing to decode).\n";

    // Bytes of PCM asked of the reader per call, before rounding to its blocks.
    constexpr uint32_t kDecodeChunk = 256 * 1024;

    std::string BaseName(const std::string& path)
    {
        const size_t slash = path.find_last_of(platform::kPathSeparators);
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    // FILE.qbx -> FILE.wav (any case of the extension); other names get .wav added.
    std::string WavNameFor(const std::string& path)
    {
        // Index of the fourth character from the end, where the dot of a three-letter extension
        // must be: 1 in "a.qbx".
        const size_t dot = path.size() >= 4 ? path.size() - 4 : std::string::npos;
        if (dot != std::string::npos && path[dot] == '.') {
            std::string ext = path.substr(dot + 1);
            for (char& c : ext)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A name that is nothing but the extension keeps it: "dir/.qbx" becomes
            // "dir/.qbx.wav", not "dir/.wav".
            if (ext == "qbx" && dot > 0 && platform::kPathSeparators.find(path[dot - 1]) == std::string::npos)
                return path.substr(0, dot) + ".wav";
        }
        return path + ".wav";
    }

    std::string JoinPath(const std::string& dir, const std::string& name)
    {
        // A directory given with its trailing separator does not get a second one.
        if (!dir.empty() && platform::kPathSeparators.find(dir.back()) != std::string::npos)
            return dir + name;
        return dir + "/" + name;
    }

    std::string SharedOutput(const std::string& first, const std::string& second, const std::string& out)
    {
        return first + " and " + second + " would both be written to " + out;
    }

}  // namespace

// Returns nothing on success, otherwise the file to blame, input or output, with the message.
// Every failure returns before Commit has succeeded, so a partial WAV is never committed as the
// result.
std::optional<DecodeFailure> DecodeQbxToWav(CQbxFileReader& reader, const std::string& inPath,
                                            const std::string& outPath, std::ostream& stdoutStream,
                                            const OutputRules& rules)
{
    using Failure = DecodeFailure;
    std::string error;
    // A private copy, since this job adds an input of its own while other jobs read the same
    // rules.
    OutputRules outputRules = rules;
    platform::FileId inputId;
    if (!OpenQbxFile(reader, inPath, &error, &inputId))
        return Failure {inPath, error};
    // The identity comes from the file actually opened, so the output check covers it even if the
    // name meant another file when the caller looked.
    outputRules.inputs.push_back({inPath, inputId});
    const qbxformat::FormatFields f = reader.Format();
    // Must come before the arithmetic below, which divides by the code-word width and the block
    // alignment.
    const QbxFault fault = CheckPlayableFormat(f);
    if (fault != QbxFault::None)
        return Failure {inPath, DescribeFault(fault, f)};
    // The division drops an incomplete last word: 10 bytes of 3-bit words are 80 bits, 26 whole
    // words and so 52 bytes of PCM. The 64-bit factor keeps the product from wrapping at 32 bits.
    const int bits = qbxformat::CodeWordBits(f.coding);
    // Every whole code word becomes one 16-bit sample.
    const uint64_t expected = uint64_t {8} * reader.DataSize() / bits * 2;
    if (expected == 0)
        return Failure {inPath, "no voice data: nothing to decode"};
    // Refused before the output is opened: a FIFO would wait for its reader.
    if (expected > wav::kMaxDataBytes)
        return Failure {inPath, "too long for a WAV file"};

    OutputFile out;
    if (!out.Open(outPath, stdoutStream, &error, outputRules))
        return Failure {OutputName(outPath), error};
    // The header describes what is delivered, 16-bit samples, whatever else
    // the format record holds.
    wav::Writer wav;
    // The header states the expected size before a sample is decoded, which is why the loop below
    // must deliver exactly that many bytes.
    if (!wav.Start(out, f.channels, f.sampleRate, expected, &error))
        return Failure {inPath, error};
    // Whole blocks of the file's block alignment, at least one.
    const uint32_t capacity = kDecodeChunk - kDecodeChunk % f.blockAlignment + f.blockAlignment;
    // With an alignment of 3, 262144 leaves a remainder of 1, so the capacity is 262144 - 1 + 3 =
    // 262146, or 87382 blocks. An alignment above the chunk size gives exactly one block.
    std::vector<uint8_t> block(capacity);
    uint64_t total = 0;
    for (;;) {
        uint32_t produced = 0;
        const QbxReaderResult result = reader.DecodeBlock(block.data(), capacity, produced);
        total += produced;
        // Checked before writing, so bytes beyond the size in the header never reach the WAV.
        if (total > expected)
            break;
        wav.PutBytes(block.data(), produced);
        // The bytes of a call that ends in an error are still written and counted; the comparison
        // with expected decides whether the file was complete. Stopping at zero bytes keeps a
        // reader that reports success without progress from looping forever.
        if (result != ReaderOk || produced == 0)
            break;
    }
    reader.Close();
    // Fewer samples than the file holds means a read failed or the file
    // shrank; more, that it grew. Either way the WAV is not the recording.
    if (total < expected)
        return Failure {inPath, "read failed: voice data cut short while decoding"};
    if (total > expected)
        return Failure {inPath, "file changed while decoding"};
    if (!wav.Finish(f.channels, f.sampleRate, &error))
        return Failure {inPath, error};
    // Last of all, once the writer has finished without an error.
    if (!out.Commit(&error))
        return Failure {OutputName(outPath), error};
    return std::nullopt;
}

int RunDecode(const std::vector<std::string>& args, Console& io)
{
    ParsedArgs a;
    std::string error;
    if (!ParseArgs(args, {{"-o", true}, {"-d", true}, {"--help", false}, {"-h", false}}, &a, &error))
        return UsageError(io, "decode", error);
    // Looked at only after parsing succeeded, so an unknown option beside --help is still an
    // error.
    if (a.Has("--help") || a.Has("-h")) {
        io.out << kDecodeHelp;
        return kExitOk;
    }
    if (a.operands.empty())
        return UsageError(io, "decode", "no file given");
    if (std::find(a.operands.begin(), a.operands.end(), "-") != a.operands.end())
        return UsageError(io, "decode", kNotFromStandardInput);
    if (a.Has("-o") && a.Has("-d"))
        return UsageError(io, "decode", "-o and -d exclude each other");
    if (a.Has("-o") && a.operands.size() > 1)
        return UsageError(io, "decode", "-o takes one file; use -d DIR for several");
    if (a.Has("-d") && !platform::IsDirectory(a.values["-d"]))
        return FileError(io, a.values["-d"], "not a directory");

    std::vector<std::string> outputs;
    std::map<std::string, std::string> claimedBy;
    for (const std::string& in : a.operands) {
        // For a/x.qbx the result is the -o value, DIR/x.wav with -d DIR, or a/x.wav with neither.
        std::string out = a.Has("-o")   ? a.values["-o"]
                          : a.Has("-d") ? JoinPath(a.values["-d"], WavNameFor(BaseName(in)))
                                        : WavNameFor(in);
        // Standard output needs no claim: it comes only from -o, which allows a single operand.
        if (out != "-") {
            // Two inputs must not share an output, however its name is spelt:
            // both would be decoded and only one kept.
            const auto [it, fresh] = claimedBy.emplace(platform::PathKey(out), in);
            if (!fresh)
                return UsageError(io, "decode", SharedOutput(in, it->second, out));
        }
        outputs.push_back(std::move(out));
    }

    // No output may be any of the inputs: decoding one file must not replace
    // another that is still to be read.
    OutputRules rules;
    rules.standardOutput = io.standardOutput;
    for (const std::string& in : a.operands) {
        platform::Node node;
        std::string ignored;
        // An input that cannot be inspected is passed over here without a message; its own job
        // meets the problem when it opens the file.
        if (platform::Inspect(in, &node, &ignored) && node.kind == platform::NodeKind::Regular)
            rules.inputs.push_back({in, node.id});
    }

    // One slot per operand, sized before the jobs start: each job writes only its own index, so no
    // lock is needed.
    std::vector<std::optional<DecodeFailure>> failures(a.operands.size());
    RunJobs(a.operands.size(), io.threads, [&](size_t i) {
        try {
            CQbxFileReader reader;
            failures[i] = DecodeQbxToWav(reader, a.operands[i], outputs[i], io.out, rules);
        } catch (const std::exception& e) {  // out of memory
            // Caught inside the job, so that running out of memory on one file becomes that file's
            // failure and the others keep their results.
            failures[i] = DecodeFailure {a.operands[i], std::string("cannot decode: ") + e.what()};
        }
    });
    int status = kExitOk;
    // Walked in operand order, so the messages do not depend on which job ended first. One failed
    // file is enough to change the exit status.
    for (const auto& failure : failures)
        if (failure)
            status = FileError(io, failure->file, failure->message);
    return status;
}

}  // namespace qbx
