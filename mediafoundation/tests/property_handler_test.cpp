// The shell property handler, created through COM from its registration and
// initialised, as the shell does, with a stream: the five properties of the
// sample and of each coding, read-only, from the stream it is given, and
// refused for every file the reader and the format judgement refuse.
#include <windows.h>
#include <mferror.h>
#include <propsys.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/tests/qbx_test_files.h"
#include "framework/tests/test_support.h"
#include "mediafoundation/tests/mf_test_support.h"
#include "reader/tests/refused_files.h"

using namespace qbxmftest;
using qbxtest::Widen;

namespace {

// The keys the shell reads (FMTID_AudioSummaryInformation).
constexpr GUID kAudioSummary = {0x64440490, 0x4c8b, 0x11d1, {0x8b, 0x70, 0x08, 0x00, 0x36, 0xb1, 0x1a, 0x03}};
constexpr PROPERTYKEY kFormat = {kAudioSummary, 2};
constexpr PROPERTYKEY kDuration = {kAudioSummary, 3};
constexpr PROPERTYKEY kBitrate = {kAudioSummary, 4};
constexpr PROPERTYKEY kSampleRate = {kAudioSummary, 5};
constexpr PROPERTYKEY kChannels = {kAudioSummary, 7};
// ExpectProperties compares this text for every case, so the 24-, 32- and 40-bit codings must all
// report it. The comparison is case-sensitive: the same GUID written with lower-case digits would
// fail.
const wchar_t kAdpcmFormat[] = L"{00000064-0000-0010-8000-00AA00389B71}";

// Both halves count, because property numbers repeat between sets: kFormat and the title key used
// further down are both number 2.
bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid); }

// Each call makes a fresh object, which the tests need because a handler accepts only one
// successful Initialize. The creation result is not kept, so a failure shows only as an empty
// pointer.
ComPtr<IInitializeWithStream> NewHandler()
{
    ComPtr<IInitializeWithStream> handler;
    CoCreateInstance(kPropertyHandlerClsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(handler.Put()));
    return handler;
}

// Duration is in units of 100 ns and bitrate in bits per second. The cases fill this by position,
// so the order of the fields matters.
struct Expected {
    uint64_t duration;
    uint32_t rate, channels, bitrate;
};

// A failed ASSERT returns from this function only: the test is marked failed, but its caller goes
// on with the next case.
void ExpectProperties(IPropertyStore* store, const Expected& e)
{
    DWORD count = 0;
    ASSERT_HR(S_OK, store->GetCount(&count));
    ASSERT_EQ(5u, count);
    const PROPERTYKEY keys[] = {kDuration, kSampleRate, kChannels, kBitrate, kFormat};
    // The order of the keys is left open. Five entries in all, with each of these five different
    // keys found among them, leave no room for an extra or a repeated one.
    for (const PROPERTYKEY& key : keys) {
        bool listed = false;
        for (DWORD i = 0; i < count; ++i) {
            PROPERTYKEY at = {};
            ASSERT_HR(S_OK, store->GetAt(i, &at));
            listed = listed || SameKey(at, key);
        }
        EXPECT_TRUE(listed) << "property " << key.pid;
    }
    PROPVARIANT v;
    ASSERT_HR(S_OK, store->GetValue(kDuration, &v));
    EXPECT_EQ(VT_UI8, v.vt);
    EXPECT_EQ(e.duration, v.uhVal.QuadPart);
    ASSERT_HR(S_OK, store->GetValue(kSampleRate, &v));
    EXPECT_EQ(VT_UI4, v.vt);
    EXPECT_EQ(e.rate, v.ulVal);
    ASSERT_HR(S_OK, store->GetValue(kChannels, &v));
    EXPECT_EQ(VT_UI4, v.vt);
    EXPECT_EQ(e.channels, v.ulVal);
    ASSERT_HR(S_OK, store->GetValue(kBitrate, &v));
    EXPECT_EQ(VT_UI4, v.vt);
    EXPECT_EQ(e.bitrate, v.ulVal);
    ASSERT_HR(S_OK, store->GetValue(kFormat, &v));
    // This one has to stop the function, since the next line follows pwszVal as a pointer, which
    // it is only for VT_LPWSTR.
    ASSERT_EQ(VT_LPWSTR, v.vt);
    EXPECT_STREQ(kAdpcmFormat, v.pwszVal);
    // Only the string owns memory. The numbers read into v before it could be overwritten without
    // clearing.
    PropVariantClear(&v);
}

class PropertyHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = qbxtest::MakeTestDirectory("props"); }
    void TearDown() override
    {
        qbxtest::RemoveTestDirectory(dir_);
        // The test's own pointers are gone by now, so an object still alive in the module means a
        // leaked reference. WaitFor allows five seconds for late releases before this fails.
        EXPECT_TRUE(WaitFor([] { return ModuleCanUnloadNow() == S_OK; }));
    }
    // File names are appended directly, with no separator added in between.
    std::string dir_;
};

TEST_F(PropertyHandlerTest, GivesTheFivePropertiesOfTheSampleAndOfEachCoding)
{
    std::string sample = std::string(QBX_SOURCE_DIR) + "/samples/speech.qbx";
    for (char& c : sample)
        c = c == '/' ? '\\' : c;
    struct Case {
        std::string path;
        Expected expected;
    };
    // 5.2445 s at 8000 samples a second is 41956 samples, and 32000 is 8000 times 4 bits.
    std::vector<Case> cases = {{sample, {52445000, 8000, 1, 32000}}};
    // The bitrate follows from the format alone: rate times bits per code times channels, as in
    // 16000 * 5 * 2 = 160000 for the stereo file. That is why the empty file still has one
    // although its duration is 0.
    const struct {
        const char* name;
        uint16_t coding;
        uint32_t rate;
        uint16_t channels;
        size_t dataBytes;
        Expected expected;
    } made[] = {
        // 3000 bytes of 3-bit codes: 8000 samples, one second.
        {"c24.qbx", qbxformat::kCodingAdpcm24, 8000, 1, 3000, {10000000, 8000, 1, 24000}},
        // 5000 bytes of 5-bit codes: 8000 samples; 11025 samples/s: 7256236.0 x 100 ns, rounded up.
        {"c40.qbx", qbxformat::kCodingAdpcm40, 11025, 1, 5000, {7256236, 11025, 1, 55125}},
        // 5001 bytes of 5-bit codes in stereo: 8001 code words, 4000 whole frames.
        {"stereo.qbx", qbxformat::kCodingAdpcm40, 16000, 2, 5001, {2500000, 16000, 2, 160000}},
        // No voice data: no time.
        {"empty.qbx", qbxformat::kCodingAdpcm32, 8000, 1, 0, {0, 8000, 1, 32000}},
    };
    for (const auto& m : made) {
        qbxformat::FormatFields f;
        f.coding = m.coding;
        f.sampleRate = m.rate;
        f.channels = m.channels;
        f.blockAlignment = static_cast<uint16_t>(2 * m.channels);
        ASSERT_TRUE(
            qbxtest::WriteFileBytes(dir_ + m.name, qbxtest::BuildQbxFile(f, std::vector<uint8_t>(m.dataBytes, 0x35))));
        cases.push_back({dir_ + m.name, m.expected});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ComPtr<IStream> stream;
        ASSERT_HR(S_OK, SHCreateStreamOnFileEx(Widen(c.path).c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE,
                                               nullptr, stream.Put()));
        ComPtr<IInitializeWithStream> handler = NewHandler();
        ASSERT_TRUE(handler);
        ASSERT_HR(S_OK, handler->Initialize(stream.Get(), STGM_READ));
        ComPtr<IPropertyStore> store;
        ASSERT_HR(S_OK, handler.As(&store));
        ExpectProperties(store.Get(), c.expected);
    }
}

TEST_F(PropertyHandlerTest, ReadsTheStreamItIsGivenAndKeepsNothingOfIt)
{
    // No file and no name: only the stream.
    std::string sample = std::string(QBX_SOURCE_DIR) + "/samples/speech.qbx";
    HANDLE file = CreateFileA(sample.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    std::vector<uint8_t> bytes(GetFileSize(file, nullptr));
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    ComPtr<MemoryIStream> stream;
    stream = decltype(stream)::Adopt(new MemoryIStream(bytes));
    ComPtr<IInitializeWithStream> handler = NewHandler();
    ASSERT_HR(S_OK, handler->Initialize(stream.Get(), STGM_READ));
    // The handler is still alive here, so it must have read all it needs during Initialize and
    // then released the stream. The properties checked below come from what it kept.
    EXPECT_EQ(0, stream->OtherReferences());
    ComPtr<IPropertyStore> store;
    ASSERT_HR(S_OK, handler.As(&store));
    ExpectProperties(store.Get(), {52445000, 8000, 1, 32000});
}

TEST_F(PropertyHandlerTest, IsReadOnlyAndInitialisedOnce)
{
    ComPtr<IInitializeWithStream> handler = NewHandler();
    ComPtr<IPropertyStore> store;
    // The store is another interface of the same object, so it can be fetched before Initialize
    // and shows the values afterwards.
    ASSERT_HR(S_OK, handler.As(&store));
    DWORD count = 9;
    EXPECT_HR(E_UNEXPECTED, store->GetCount(&count));
    ComPtr<MemoryIStream> stream;
    stream = decltype(stream)::Adopt(new MemoryIStream(qbxtest::BuildQbxFile({}, std::vector<uint8_t>(800, 0x35))));
    // A refused mode must not use up the one initialisation: the same handler accepts the same
    // stream for reading next.
    EXPECT_HR(STG_E_ACCESSDENIED, handler->Initialize(stream.Get(), STGM_READWRITE));
    ASSERT_HR(S_OK, handler->Initialize(stream.Get(), STGM_READ));
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED), handler->Initialize(stream.Get(), STGM_READ));

    PROPVARIANT value;
    PropVariantInit(&value);
    // The type is the one the duration really has, so the refusal can't be put down to a
    // mismatched value.
    value.vt = VT_UI8;
    value.uhVal.QuadPart = 1;
    EXPECT_HR(STG_E_ACCESSDENIED, store->SetValue(kDuration, value));
    EXPECT_HR(STG_E_ACCESSDENIED, store->Commit());
    ComPtr<IPropertyStoreCapabilities> capabilities;
    ASSERT_HR(S_OK, handler.As(&capabilities));
    // S_FALSE is a success code, so a mere SUCCEEDED check would not tell it from a writable
    // property.
    EXPECT_HR(S_FALSE, capabilities->IsPropertyWritable(kDuration));
    ASSERT_HR(S_OK, store->GetValue(kDuration, &value));
    // 800 bytes are 6400 bits, which last 0.2 s at 32000 bits a second. Getting this and not 1
    // also shows that the refused SetValue changed nothing.
    EXPECT_EQ(2000000u, value.uhVal.QuadPart);
    // A property a recording does not have is empty.
    const PROPERTYKEY title = {{0xf29f85e0, 0x4ff9, 0x1068, {0xab, 0x91, 0x08, 0x00, 0x2b, 0x27, 0xb3, 0xd9}}, 2};
    // An unknown key is answered with success and an empty value, not an error. As it shares its
    // number with kFormat, a lookup by number alone would return the format here.
    ASSERT_HR(S_OK, store->GetValue(title, &value));
    EXPECT_EQ(VT_EMPTY, value.vt);
    PROPERTYKEY key;
    // Valid indexes run from 0 to 4, so 5 is the first one past the end.
    EXPECT_HR(E_INVALIDARG, store->GetAt(5, &key));
}

TEST_F(PropertyHandlerTest, RefusesWhatTheReaderRefuses)
{
    for (const qbxtables::RefusedCase& c : qbxtables::RefusedCases()) {
        SCOPED_TRACE(c.what);
        ComPtr<MemoryIStream> stream;
        stream = decltype(stream)::Adopt(new MemoryIStream(c.bytes));
        // The switches must be set before Initialize, which is when the handler reads the stream.
        stream->failReadsFrom = c.failReadsFrom;
        stream->failStat = c.failSize;
        stream->reportedSize = c.reportedSize;
        ComPtr<IInitializeWithStream> handler = NewHandler();
        // A failed read passes on the stream's own error, so a caller can tell a bad disk from a
        // bad file. Every other fault in the table becomes the one file format error.
        const HRESULT expected = c.fault == QbxFault::ReadFailed ? MemoryIStream::kReadError : MF_E_INVALID_FILE_FORMAT;
        EXPECT_HR(expected, handler->Initialize(stream.Get(), STGM_READ));
        EXPECT_EQ(0, stream->OtherReferences());
        ComPtr<IPropertyStore> store;
        ASSERT_HR(S_OK, handler.As(&store));
        DWORD count = 0;
        // A failed Initialize leaves the handler as if it had never been called, with the same
        // answer as before initialisation.
        EXPECT_HR(E_UNEXPECTED, store->GetCount(&count));
    }
    for (const qbxtables::PlayableCase& c : qbxtables::PlayableFormatCases()) {
        SCOPED_TRACE(c.what);
        ComPtr<MemoryIStream> stream;
        stream =
            decltype(stream)::Adopt(new MemoryIStream(qbxtest::BuildQbxFile(c.format, std::vector<uint8_t>(64, 0x5a))));
        ComPtr<IInitializeWithStream> handler = NewHandler();
        // These files are well formed, and only their format fields decide. An unplayable one
        // gives MF_E_INVALID_FORMAT, distinct from the MF_E_INVALID_FILE_FORMAT of a broken file
        // above.
        EXPECT_HR(c.fault == QbxFault::None ? S_OK : MF_E_INVALID_FORMAT, handler->Initialize(stream.Get(), STGM_READ));
    }
}

}  // namespace

// The environment must be added before the tests run, because its SetUp registers the module that
// NewHandler creates objects from. GoogleTest takes ownership of it and deletes it.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new MfEnvironment);
    return RUN_ALL_TESTS();
}
