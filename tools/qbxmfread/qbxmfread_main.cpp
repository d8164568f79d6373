// qbxmfread: reads a QBX voice file through Media Foundation's source
// reader, which finds the byte-stream handler QbxSrc.ax registers, and
// writes the PCM it delivers to a WAV file.
//
//   qbxmfread FILE.qbx [-o OUT.wav]
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/com_ptr.h"
#include "tools/qbx/file_io.h"
#include "tools/qbx/platform.h"
#include "tools/qbxplay/input_check.h"
#include "tools/qbxplay/wav_sink.h"

namespace {

const char kUsage[] = "usage: qbxmfread FILE.qbx [-o OUT.wav]\n"
                      "  Reads FILE through Media Foundation's source reader, as Media Foundation\n"
                      "  players do (QbxSrc.ax must be registered), and writes the PCM it delivers\n"
                      "  to OUT.wav (default: FILE with .wav). OUT.wav replaces an existing file\n"
                      "  only once complete and may not be FILE; a failure leaves no WAV file.\n"
                      "  Exit status: 0 done, 1 failed, 2 usage.\n";

// Writes to standard error through one handle, opened at the first call. A failed write is
// ignored, as there is nowhere left to report it.
void Say(const std::string& line)
{
    static qbx::platform::File err = qbx::platform::StandardError();
    std::string ignored;
    const std::string text = line + "\n";
    err.Write(text.data(), text.size(), &ignored);
}

// Returns the exit status for a failure, so that callers can report and return in one statement.
int Fail(const std::string& input, const std::string& reason)
{
    Say("qbxmfread: " + input + ": " + reason);
    return 1;
}

std::string Hex(HRESULT hr)
{
    // Ten characters and the terminating null fit: "0x" and eight digits.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Checks the input, opens it through the source reader, checks the PCM type and only then opens
// the output, so a refused input never touches OUT.wav. The COM pointers are locals, released
// before main shuts Media Foundation down.
int Read(const std::string& input, const std::string& output)
{
    qbx::platform::Node node;
    std::string error;
    // A name that cannot be inspected is not refused here; opening it below gives the error.
    if (qbx::platform::Inspect(input, &node, &error) && node.kind == qbx::platform::NodeKind::Other)
        return Fail(input, "not a regular file (a QBX file is read from a regular file)");

    ComPtr<IMFSourceReader> reader;
    HRESULT hr = MFCreateSourceReaderFromURL(qbxplay::FullPath(input).c_str(), nullptr, reader.Put());
    if (FAILED(hr)) {
        // Reads the file again with qbx's own reader, which can often say more than an HRESULT.
        // The code is appended in both cases.
        const std::string reason = qbxplay::ReasonFromReader(input, false);
        return Fail(input, (reason.empty() ? "Media Foundation cannot read it" : reason) + " (" + Hex(hr) + ")");
    }
    ComPtr<IMFMediaType> type;
    hr = reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, type.Put());
    // The zero values stand for attributes the type does not have, so a missing one fails the test
    // below without a check of its own.
    GUID subtype = GUID_NULL;
    UINT32 channels = 0, rate = 0, bits = 0;
    if (SUCCEEDED(hr)) {
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        channels = MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_NUM_CHANNELS, 0);
        rate = MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
        bits = MFGetAttributeUINT32(type.Get(), MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
    }
    // The WAV header says 16-bit PCM: anything else is not written as such.
    if (FAILED(hr) || !IsEqualGUID(subtype, MFAudioFormat_PCM) || bits != 16 || channels == 0 || channels > 65535 ||
        rate == 0) {
        // The code shown may be a success, 0x00000000, when the type was read but is of the wrong
        // kind. The limit of 65535 channels keeps the cast to uint16_t at Finish exact.
        return Fail(input, "the source delivers no 16-bit PCM (" + Hex(hr) + ")");
    }

    WavSink wav;
    qbx::OutputRules rules;
    // Tells the output rules which file is the input, since OUT.wav may not be FILE.
    if (node.kind == qbx::platform::NodeKind::Regular)
        rules.inputs.push_back({input, node.id});
    if (!wav.Open(output, rules, &error)) {
        Say("qbxmfread: " + output + ": " + error);
        return 1;
    }
    // The reader was created without a callback, so each ReadSample waits until it has a sample or
    // a status to give.
    for (;;) {
        DWORD index = 0, flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> sample;
        hr = reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, &index, &flags, &time, sample.Put());
        if (FAILED(hr) || (flags & MF_SOURCE_READERF_ERROR)) {
            // The error flag can come with a successful HRESULT; the test after the loop looks at
            // hr alone.
            if (SUCCEEDED(hr))
                hr = E_FAIL;
            break;
        }
        // A successful call may bring no sample, at the end of the stream for one, and its flags
        // still count.
        if (sample) {
            ComPtr<IMFMediaBuffer> buffer;
            BYTE* data = nullptr;
            DWORD length = 0;
            if (SUCCEEDED(sample->ConvertToContiguousBuffer(buffer.Put())) &&
                SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
                // The pointer is valid only while the buffer is locked, so the bytes are taken
                // before Unlock.
                wav.Append(data, length);
                buffer->Unlock();
            }
        }
        // Tested after the sample is written, so that data arriving together with the flag is
        // kept.
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM)
            break;
    }
    reader.Reset();
    if (FAILED(hr)) {
        wav.Discard();
        return Fail(input, "reading failed (" + Hex(hr) + ")");
    }
    // A stream that ended normally but brought no bytes is a failure, not an empty WAV file.
    if (wav.DataBytes() == 0) {
        wav.Discard();
        return Fail(input, "no voice data: nothing to decode");
    }
    if (!wav.Finish(static_cast<uint16_t>(channels), rate, &error)) {
        Say("qbxmfread: " + output + ": " + error);
        return 1;
    }
    Say("wrote " + output);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = qbx::platform::CommandArguments(argc, argv);
    std::string input, output;
    for (size_t i = 0; i < args.size(); ++i) {
        // A repeated -o takes the last name. As the last argument, -o has no name to take and
        // falls through to the unexpected arguments below; a lone "-" is taken as the input name.
        if (args[i] == "-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        } else if ((args[i].size() > 1 && args[i][0] == '-') || !input.empty()) {
            Say("qbxmfread: unexpected argument '" + args[i] + "'");
            Say(kUsage);
            return 2;
        } else {
            input = args[i];
        }
    }
    if (input.empty() || output == "-") {
        Say(kUsage);
        return 2;
    }
    // A dot counts only after the last separator: "a.b\voice" becomes "a.b\voice.wav", and
    // "a.b\voice.qbx" gives the same name.
    if (output.empty()) {
        const size_t dot = input.find_last_of('.');
        const size_t slash = input.find_last_of("\\/");
        output =
            (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? input.substr(0, dot) : input) +
            ".wav";
    }
    qbx::platform::InstallInterruptCleanup();
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) || FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
        Say("qbxmfread: Media Foundation is not available");
        return 1;
    }
    const int result = Read(input, output);
    // Undoes the two startups in reverse order.
    MFShutdown();
    CoUninitialize();
    return result;
}
