// Loading in real graphs: a refused Load leaves nothing to play, least of
// all the refused file, until a Load succeeds; a Load refused before it
// reaches the file changes nothing; names outside the ANSI code page load
// and play; a stopped filter holds no file open.
#include "filter/tests/qbx_graph_harness.h"

#include <evcode.h>
#include <mmreg.h>
#include <uuids.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "filter/tests/qbx_test_files.h"
#include "framework/tests/test_support.h"

using namespace qbxtest;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = MakeTestDirectory("load"); }
    void TearDown() override { RemoveTestDirectory(dir_); }

    std::string Voice(const char* name, double seconds, uint32_t seed = 1)
    {
        const std::string path = dir_ + name;
        EXPECT_TRUE(WriteVoiceFile(path, seconds, qbxformat::kCodingAdpcm32, 8000, seed));
        return path;
    }

    ScopedCoInit com_;
    std::string dir_;
};

// True when another program can rename the file now, which it cannot while
// the filter holds it open (the filter shares it for reading only).
bool CanRename(const std::wstring& path)
{
    const std::wstring moved = path + L".moved";
    if (!MoveFileW(path.c_str(), moved.c_str()))
        return false;
    return MoveFileW(moved.c_str(), path.c_str()) != 0;
}

std::wstring CurFile(IBaseFilter* source, AM_MEDIA_TYPE* mt = nullptr)
{
    IFileSourceFilter* file = nullptr;
    std::wstring name;
    if (FAILED(source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&file))))
        return L"<no IFileSourceFilter>";
    LPOLESTR text = nullptr;
    EXPECT_HR(S_OK, file->GetCurFile(&text, mt));
    file->Release();
    if (text) {
        name = text;
        CoTaskMemFree(text);
    }
    return name;
}

// Channels, rate and bits of the type the pin offers.
std::vector<int> OfferedFormat(IPin* pin)
{
    std::vector<int> format;
    IEnumMediaTypes* types = nullptr;
    if (FAILED(pin->EnumMediaTypes(&types)))
        return format;
    AM_MEDIA_TYPE* mt = nullptr;
    if (types->Next(1, &mt, nullptr) == S_OK && mt) {
        if (mt->cbFormat >= sizeof(PCMWAVEFORMAT)) {
            const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
            format = {wfx->nChannels, static_cast<int>(wfx->nSamplesPerSec), wfx->wBitsPerSample};
        }
        CoTaskMemFree(mt->pbFormat);
        CoTaskMemFree(mt);
    }
    types->Release();
    return format;
}

LONGLONG Duration(TestGraph& graph)
{
    LONGLONG duration = -1;
    EXPECT_HR(S_OK, graph.SourceSeeking()->GetDuration(&duration));
    return duration;
}

// Expects the stream to abort with E_FAIL and deliver nothing. Pushing
// starts when the filter pauses, so pausing shows what running would;
// Wine's graph, run straight from stopped, can keep the renderer from
// taking the end of the stream for seconds (as RefusedFirstLoadAbortsToo
// does once).
void ExpectPlaybackAborts(TestGraph& graph)
{
    graph.Clear();
    ASSERT_TRUE(SUCCEEDED(graph.Pause()));
    long code = 0;
    LONG_PTR param = 0;
    ASSERT_HR(S_OK, graph.WaitForCompletion(20000, &code, &param));
    EXPECT_EQ(EC_ERRORABORT, code);
    EXPECT_HR(E_FAIL, static_cast<HRESULT>(param));
    EXPECT_TRUE(graph.Samples().empty()) << graph.Samples().size() << " samples delivered";
    EXPECT_HR(S_OK, graph.Stop());
}

qbxformat::FormatFields Fields(uint16_t coding, uint16_t channels, uint32_t rate, uint16_t block, uint16_t bits)
{
    qbxformat::FormatFields f;
    f.coding = coding;
    f.channels = channels;
    f.sampleRate = rate;
    f.blockAlignment = block;
    f.bitsPerSample = bits;
    return f;
}

// Files Load refuses. The voice data of each decodes to something, so a
// refused file that played would show.
enum class Damage { Format, BadMagic, Missing, FourGiB };

struct RefusedFile {
    const char* name;
    Damage damage;
    qbxformat::FormatFields format;
    HRESULT expected;
};
void PrintTo(const RefusedFile& c, std::ostream* os) { *os << c.name; }

// Writes the row's file; false when that fails.
bool WriteRefusedFile(const RefusedFile& c, const std::wstring& path)
{
    std::vector<uint8_t> bytes = BuildQbxFile(c.format, EncodeVoiceData(0, VoiceSignal(16000, 7)));
    switch (c.damage) {
    case Damage::Missing: return true;
    case Damage::BadMagic: bytes[3] = '_'; break;
    case Damage::Format:
    case Damage::FourGiB: break;
    }
    if (!WriteFileBytes(path, bytes))
        return false;
    if (c.damage != Damage::FourGiB)
        return true;
    // 4 GiB more, sparse: the low 32 bits of its size are the valid file's.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER end;
    end.QuadPart = (LONGLONG {1} << 32) + static_cast<LONGLONG>(bytes.size());
    const bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return ok;
}

class RefusedLoadTest : public LoadTest, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedLoadTest, LeavesNothingToPlayUntilALoadSucceeds)
{
    const RefusedFile& c = GetParam();
    const std::string good = Voice("good.qbx", 2.0);
    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(Widen(good)));
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    ASSERT_HR(S_OK, graph.Stop());

    const std::wstring refused = Widen(dir_) + L"refused.qbx";
    ASSERT_TRUE(WriteRefusedFile(c, refused));
    EXPECT_HR(c.expected, graph.Load(refused));

    // Nothing of the refused file was taken over, and it is not held open.
    EXPECT_EQ(2 * kSecond, Duration(graph));
    EXPECT_EQ((std::vector<int> {1, 8000, 16}), OfferedFormat(graph.SourcePin()));
    // The name reported is that of the last file that opened.
    if (c.damage != Damage::Missing) {
        EXPECT_TRUE(CanRename(refused));
        EXPECT_EQ(refused, CurFile(graph.Source()));
    } else {
        EXPECT_EQ(Widen(good), CurFile(graph.Source()));
    }

    // The old file is closed, the refused one never played: every run
    // aborts, from wherever it starts.
    ExpectPlaybackAborts(graph);
    LONGLONG current = 0, stop = 0;
    EXPECT_HR(S_OK, graph.SourceSeeking()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                                        AM_SEEKING_NoPositioning));
    ExpectPlaybackAborts(graph);

    ASSERT_HR(S_OK, graph.Load(Widen(good)));
    graph.Clear();
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    EXPECT_TRUE(graph.Pcm() == ReferencePcm(good, 0, 8000));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedLoadTest,
    ::testing::Values(RefusedFile {"UnknownCoding", Damage::Format, Fields(7, 1, 8000, 2, 16), E_FAIL},
                      RefusedFile {"NoChannels", Damage::Format, Fields(0, 0, 8000, 0, 16), E_FAIL},
                      // Block alignment 2 x 65,535 does not fit its 16 bits.
                      RefusedFile {"Channels65535", Damage::Format, Fields(0, 65535, 8000, 65534, 16), E_FAIL},
                      RefusedFile {"NoRate", Damage::Format, Fields(0, 1, 0, 2, 16), E_FAIL},
                      // Half a second of it is no sample at all.
                      RefusedFile {"Rate1", Damage::Format, Fields(0, 1, 1, 2, 16), E_FAIL},
                      // Half a second of it would take 9 MB buffers.
                      RefusedFile {"Rate9000000", Damage::Format, Fields(0, 1, 9000000, 2, 16), E_FAIL},
                      RefusedFile {"Bits8", Damage::Format, Fields(0, 1, 8000, 1, 8), E_FAIL},
                      RefusedFile {"Bits4", Damage::Format, Fields(0, 1, 8000, 2, 4), E_FAIL},
                      RefusedFile {"Bits65535", Damage::Format, Fields(0, 1, 8000, 2, 65535), E_FAIL},
                      RefusedFile {"Block0", Damage::Format, Fields(0, 1, 8000, 0, 16), E_FAIL},
                      RefusedFile {"Block4Mono", Damage::Format, Fields(0, 1, 8000, 4, 16), E_FAIL},
                      RefusedFile {"Block65535", Damage::Format, Fields(0, 1, 8000, 65535, 16), E_FAIL},
                      RefusedFile {"BadMagic", Damage::BadMagic, Fields(0, 1, 8000, 2, 16), E_FAIL},
                      RefusedFile {"FourGiB", Damage::FourGiB, Fields(0, 1, 8000, 2, 16), E_FAIL},
                      RefusedFile {"Missing", Damage::Missing, Fields(0, 1, 8000, 2, 16), E_INVALIDARG}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadTest, RefusedFirstLoadAbortsToo)
{
    // Without any file the stream ends at once; after a refused Load it aborts.
    TestGraph graph;
    ASSERT_HR(S_OK, graph.BuildUnloaded());
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    EXPECT_TRUE(graph.Samples().empty());
    ASSERT_HR(S_OK, graph.Stop());

    const std::wstring refused = Widen(dir_) + L"bits4.qbx";
    ASSERT_TRUE(WriteRefusedFile({"Bits4", Damage::Format, Fields(0, 1, 8000, 2, 4), E_FAIL}, refused));
    EXPECT_HR(E_FAIL, graph.Load(refused));
    graph.Clear();
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    long code = 0;
    LONG_PTR param = 0;
    ASSERT_HR(S_OK, graph.WaitForCompletion(20000, &code, &param));
    EXPECT_EQ(EC_ERRORABORT, code);
    EXPECT_HR(E_FAIL, static_cast<HRESULT>(param));
    EXPECT_TRUE(graph.Samples().empty());
    ASSERT_HR(S_OK, graph.Stop());

    const std::string good = Voice("good.qbx", 1.0);
    ASSERT_HR(S_OK, graph.Load(Widen(good)));
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    EXPECT_TRUE(graph.Pcm() == ReferencePcm(good, 0, 8000));
}

TEST_F(LoadTest, MalformedMediaTypeChangesNothing)
{
    // A type that claims a format block and has none is refused before the
    // file is touched: the loaded file, its length, type and position stay.
    const std::string first = Voice("first.qbx", 1.5, 1);
    const std::string second = Voice("second.qbx", 2.5, 2);
    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(Widen(first)));

    AM_MEDIA_TYPE malformed = {};
    malformed.majortype = MEDIATYPE_Stream;
    malformed.formattype = FORMAT_WaveFormatEx;
    malformed.cbFormat = sizeof(WAVEFORMATEX);
    malformed.pbFormat = nullptr;
    EXPECT_HR(E_INVALIDARG, graph.Load(Widen(second), &malformed));

    EXPECT_TRUE(CanRename(Widen(second)));
    AM_MEDIA_TYPE loaded = {};
    EXPECT_EQ(Widen(first), CurFile(graph.Source(), &loaded));
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, loaded.majortype));
    EXPECT_EQ(0u, loaded.cbFormat);
    EXPECT_EQ(15 * kSecond / 10, Duration(graph));
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    EXPECT_TRUE(graph.Pcm() == ReferencePcm(first, 0, 8000));
}

TEST_F(LoadTest, NamesOutsideTheAnsiCodePageLoadAndPlay)
{
    // Cyrillic and CJK: no single-byte code page spells both.
    const std::wstring name = Widen(dir_) + L"\x0433\x043e\x043b\x043e\x0441-\x58f0\x97f3.qbx";
    BOOL lossy = FALSE;
    char ansi[MAX_PATH * 2];
    WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, ansi, sizeof ansi, nullptr, &lossy);
    ASSERT_TRUE(lossy) << "the ANSI code page spells the name; the test shows nothing";

    const std::string reference = dir_ + "reference.qbx";
    const std::vector<uint8_t> bytes =
        BuildQbxFile(qbxformat::FormatFields(), EncodeVoiceData(0, VoiceSignal(12000, 3)));
    ASSERT_TRUE(WriteFileBytes(name, bytes));
    ASSERT_TRUE(WriteFileBytes(reference, bytes));
    const std::vector<uint8_t> expected = ReferencePcm(reference, 0, 8000);
    ASSERT_FALSE(expected.empty());

    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(name));
    EXPECT_EQ(name, CurFile(graph.Source()));
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    EXPECT_TRUE(graph.Pcm() == expected);

    // Stopped, the file is closed; the next run reopens it by that name.
    ASSERT_HR(S_OK, graph.Stop());
    graph.Clear();
    LONGLONG current = 0, stop = 0;
    EXPECT_HR(S_OK, graph.SourceSeeking()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                                        AM_SEEKING_NoPositioning));
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    EXPECT_TRUE(graph.Pcm() == expected);
    EXPECT_HR(S_OK, graph.Stop());
    EXPECT_TRUE(DeleteFileW(name.c_str()));
}

TEST_F(LoadTest, StoppedFilterHoldsNoFileOpen)
{
    // Another program may rename or delete the recording while the filter
    // is stopped; while it plays or pauses the file is in use.
    const std::wstring path = Widen(Voice("held.qbx", 10.0));
    TestGraph graph;
    ASSERT_HR(S_OK, graph.Build(path));
    ASSERT_EQ(EC_COMPLETE, graph.RunToEnd());
    ASSERT_HR(S_OK, graph.Stop());
    EXPECT_TRUE(CanRename(path));

    LONGLONG current = 0, stop = 0;
    EXPECT_HR(S_OK, graph.SourceSeeking()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                                        AM_SEEKING_NoPositioning));
    ASSERT_TRUE(SUCCEEDED(graph.Pause()));
    OAFilterState state = State_Stopped;
    IMediaControl* control = nullptr;
    ASSERT_HR(S_OK, graph.Graph()->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
    control->GetState(10000, &state);
    control->Release();
    EXPECT_EQ(State_Paused, state);
    EXPECT_FALSE(CanRename(path));
    ASSERT_HR(S_OK, graph.Stop());
    EXPECT_TRUE(CanRename(path));
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

}  // namespace
