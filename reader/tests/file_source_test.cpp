// The platform's file access, alone and under the reader, on real files in
// a temporary directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reader/file_source.h"
#include "reader/qbx_file_reader.h"
#include "testsupport/qbx_test_file.h"
#include "testsupport/test_signal.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace qbxformat;
using namespace qbxtest;
namespace fs = std::filesystem;

namespace {

// Checks the platform's file access on real files, first through the source that OpenFileSource
// returns and then through CQbxFileReader on top of it. Tests write their input with Write, or
// name a path with PathOf, and then open that path by name. The directory carries the running
// test's name, so differently named tests do not meet each other's files. It is emptied before the
// test and removed after it, and the reader under test is a local of the test body, so its file is
// closed before the directory goes.
class RealFiles : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("qbxreader-") + info->name());
        // Clears what a crashed run may have left behind; a leftover pipe, for instance, would
        // make mkfifo fail because the name exists.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The overload with an error code does not throw, so a directory that cannot be removed
        // does not fail the test.
        fs::remove_all(dir_, ec);
    }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path p = dir_ / name;
        // Binary mode keeps Windows from expanding 0x0A bytes into line ends. The stream is closed
        // when the function returns, so the caller can open the path at once and find the bytes
        // written out.
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    // Builds the name without creating anything, which is how tests get paths that do not exist.
    std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(RealFiles, SourceReadsSeeksAndSizes)
{
    const auto bytes = NoiseBytes(10000, 1);
    const std::string path = Write("plain.bin", bytes);
    auto source = OpenFileSource(path.c_str());
    ASSERT_TRUE(source);
    uint64_t size = 0;
    ASSERT_TRUE(source->GetSize(size));
    EXPECT_EQ(size, bytes.size());

    std::vector<uint8_t> buffer(8192);
    uint32_t got = 0;
    ASSERT_TRUE(source->Read(buffer.data(), 100, got));
    ASSERT_EQ(got, 100u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, bytes.begin()));

    // Reading from 9000 in a file of 10000 bytes leaves 1000, so a request for 8192 succeeds with
    // a smaller count. Callers must look at the count as well as the result.
    ASSERT_TRUE(source->SeekTo(9000));
    ASSERT_TRUE(source->Read(buffer.data(), 8192, got));
    ASSERT_EQ(got, 1000u);  // short at the end
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 1000, bytes.begin() + 9000));
    ASSERT_TRUE(source->Read(buffer.data(), 8192, got));
    EXPECT_EQ(got, 0u);  // the end is no failure

    // Having met the end must not stick to the source: after a seek back, reading resumes at byte
    // 3.
    ASSERT_TRUE(source->SeekTo(3));
    ASSERT_TRUE(source->Read(buffer.data(), 1, got));
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], bytes[3]);
}

TEST_F(RealFiles, SourceOpensNeitherMissingFilesNorDirectories)
{
    EXPECT_FALSE(OpenFileSource(PathOf("missing.qbx").c_str()));
    EXPECT_FALSE(OpenFileSource(dir_.string().c_str()));
    EXPECT_FALSE(OpenFileSource(""));
}

#ifndef _WIN32
TEST_F(RealFiles, SourceOpensOnlyRegularFilesAndNeverWaitsOnAPipe)
{
    // A named pipe without a writer: a blocking open would wait forever.
    const std::string fifo = PathOf("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(OpenFileSource(fifo.c_str()));
    // A device opens without waiting, so this refusal rests on the file's type and not on the open
    // blocking.
    EXPECT_FALSE(OpenFileSource("/dev/null"));
    CQbxFileReader reader;
    EXPECT_EQ(reader.Open(fifo.c_str()), ReaderNoFile);
    EXPECT_EQ(reader.Fault(), QbxFault::CannotOpen);
}
#endif

TEST_F(RealFiles, ReaderDecodesAFileAndReopensItByItsStoredPath)
{
    const auto data = NoiseBytes(30001, 2);
    const std::string path =
        Write("voice.qbx", QbxBuilder().Chunk("INFO", {1, 2, 3}).Format(MonoFormat(kCodingAdpcm24)).Data(data).Bytes());
    CQbxFileReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), ReaderOk);
    EXPECT_STREQ(reader.Path(), path.c_str());
    double seconds = 0;
    ASSERT_EQ(reader.GetDurationSeconds(seconds), ReaderOk);
    EXPECT_DOUBLE_EQ(seconds, 80002 / 8000.0);  // 240008 bits / 3

    const auto expected = ReferenceDecode(data, 3);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // Open leaves the reader just after the format record; the seek moves it to the voice data
        // proper and resets the decoder, so both passes start alike.
        ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
        std::vector<uint8_t> buffer(8000);
        std::vector<int16_t> all;
        QbxReaderResult r;
        do {
            uint32_t produced = 0;
            r = reader.DecodeBlock(buffer.data(), 8000, produced);
            const auto samples = SamplesOf(buffer.data(), produced);
            // Samples are appended before the result is tested, because the last call can carry
            // some. Here 80002 samples are 160004 bytes: twenty full calls of 8000, then 4 bytes
            // together with ReaderEndOfData.
            all.insert(all.end(), samples.begin(), samples.end());
        } while (r == ReaderOk);
        EXPECT_EQ(r, ReaderEndOfData);
        EXPECT_EQ(all, expected);
        reader.Close();
        EXPECT_TRUE(reader.IsClosed());
        ASSERT_EQ(reader.Open(), ReaderOk);  // the stored path, end of data cleared
        EXPECT_FALSE(reader.EndOfData());
    }
}

TEST_F(RealFiles, ReaderKeepsTheNameOfAFileItRefusedButNotOfOneItCouldNotOpen)
{
    auto bytes = QbxBuilder().Format(MonoFormat(kCodingAdpcm32)).Data(NoiseBytes(10, 3)).Bytes();
    // Spoils the magic alone, so the file opens and is then refused for its contents.
    bytes[0] = 'q';
    const std::string bad = Write("bad.qbx", bytes);
    CQbxFileReader reader;
    EXPECT_EQ(reader.Open(bad.c_str()), ReaderBadFormat);
    EXPECT_TRUE(reader.IsClosed());
    EXPECT_STREQ(reader.Path(), bad.c_str());

    // A file that cannot be opened leaves the reader failed, not closed, and the stored path still
    // names the earlier file.
    EXPECT_EQ(reader.Open(PathOf("missing.qbx").c_str()), ReaderNoFile);
    EXPECT_TRUE(reader.IsFailed());
    EXPECT_STREQ(reader.Path(), bad.c_str());
    uint8_t buffer[16];
    uint32_t produced = 99;
    EXPECT_EQ(reader.DecodeBlock(buffer, sizeof buffer, produced), ReaderEndOfData);
    EXPECT_EQ(produced, 0u);
}

TEST_F(RealFiles, AnOpenFileCanBeReadByOthers)
{
    const std::string path =
        Write("shared.qbx", QbxBuilder().Format(MonoFormat(kCodingAdpcm32)).Data(NoiseBytes(10, 4)).Bytes());
    // Both readers hold the file at the same time. On Windows the second open succeeds only if the
    // first one's sharing mode permits reading.
    CQbxFileReader first, second;
    ASSERT_EQ(first.Open(path.c_str()), ReaderOk);
    EXPECT_EQ(second.Open(path.c_str()), ReaderOk);
}

}  // namespace

#ifdef _WIN32
// Names outside the 8-bit code page (Cyrillic and CJK on a Western system)
// open through the wide functions, and are reopened by the wide name.
TEST_F(RealFiles, ReaderOpensWideNamesOutsideTheCodePage)
{
    const auto data = NoiseBytes(40, 5);
    const auto bytes = QbxBuilder().Format(MonoFormat(kCodingAdpcm32)).Data(data).Bytes();
    const fs::path path = dir_ / L"\u0437\u0430\u043f\u0438\u0441\u044c-\u9332\u97f3.qbx";
    {
        // The stream takes the path object itself, as a conversion to an 8-bit string could not
        // carry this name. The inner scope closes the file before the reader opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    CQbxFileReader reader;
    ASSERT_EQ(reader.Open(path.wstring().c_str()), ReaderOk);
    EXPECT_EQ(reader.WidePath(), path.wstring());
    EXPECT_STREQ(reader.Path(), "");
    reader.Close();
    ASSERT_EQ(reader.Open(), ReaderOk);  // the stored wide name
    ASSERT_EQ(reader.SeekPercent(0), ReaderOk);
    // Two samples of two bytes come from a byte of 4-bit codes, so 40 data bytes fill exactly 160
    // bytes.
    std::vector<uint8_t> buffer(4 * data.size());
    uint32_t produced = 0;
    reader.DecodeBlock(buffer.data(), static_cast<uint32_t>(buffer.size()), produced);
    EXPECT_EQ(SamplesOf(buffer.data(), produced), ReferenceDecode(data, 4));

    // An 8-bit name replaces the wide one.
    const std::string plain = Write("plain.qbx", bytes);
    ASSERT_EQ(reader.Open(plain.c_str()), ReaderOk);
    EXPECT_TRUE(reader.WidePath().empty());
    // The failed open must not disturb the stored name: the reopen that follows gets plain.qbx,
    // neither the missing file nor the earlier wide name.
    EXPECT_EQ(reader.Open(PathOf("missing.qbx").c_str()), ReaderNoFile);
    EXPECT_EQ(reader.Open(), ReaderOk);
    EXPECT_STREQ(reader.Path(), plain.c_str());
}
#endif
