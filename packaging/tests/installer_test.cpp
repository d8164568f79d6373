// The setup program in a 64-bit prefix of its own (packaging/tests/installer-tests.sh
// builds the setup programs and runs this): a silent installation registers
// both modules in their registry views and writes the uninstall entry; 32-
// and 64-bit players find the filter and play the sample bit for bit;
// installing again, or a newer version, leaves one entry and one
// registration; the silent uninstaller puts the registry back exactly as it
// was and removes the folder; a registration that fails fails the setup
// program and leaves nothing behind.
//
// The setup programs and the files come through the environment:
//   QBX_SETUP, QBX_SETUP_NEXT (a higher version), QBX_SETUP_BROKEN (its
//   64-bit module cannot be registered), QBX_VERSION, QBX_NEXT_VERSION,
//   QBX_SAMPLE (a QBX file) and QBX_FIXTURE (a scratch folder).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tools/qbx/tests/process_runner.h"

namespace fs = std::filesystem;
using qbx::test::ProgramResult;
using qbx::test::ProgramRun;
using qbx::test::RunProgram;

namespace {

const char kUninstallRoot[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char kEntryKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QbxSrc";
const char kServerKey[] = "Software\\Classes\\CLSID\\{19BC9BD7-93D7-43FD-9C37-D74CEA1259ED}\\InprocServer32";
const char kFilterInstance[] =
    "Software\\Classes\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{19BC9BD7-93D7-43FD-9C37-"
    "D74CEA1259ED}";
const char kComponentKey[] = "Software\\Halvern Tech\\Component Installed\\{19BC9BD7-93D7-43fd-9C37-D74CEA1259ED}";
const char kMciKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI Extensions";
// Other programs' entries under the parents the setup program shares.
const char kNeighbourEntry[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QbxSrcTestNeighbour";
const char kNeighbourComponent[] =
    "Software\\Halvern Tech\\Component Installed\\{0D7E5C3B-1A2F-4B6C-9D8E-7F6A5B4C3D2E}";

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Utf8(const std::wstring& wide)
{
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The registry as text: one entry for each key, its values sorted by name,
// their types and data in hexadecimal (and, where its subkeys are not
// watched themselves, their names).
using Snapshot = std::map<std::string, std::string>;

// Every key below path (all of them with depth -1, else that many levels),
// into *out under label.
void DumpKey(HKEY root, const std::wstring& path, REGSAM view, int depth, const std::string& label, Snapshot* out)
{
    HKEY key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return;
    std::map<std::string, std::string> values;
    std::vector<wchar_t> name(16384);
    std::vector<BYTE> data(1 << 16);
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size()), dataSize = static_cast<DWORD>(data.size()), type = 0;
        const LONG error = RegEnumValueW(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        if (error != ERROR_SUCCESS)
            break;
        std::string text = std::to_string(type) + ":";
        if ((type == REG_SZ || type == REG_EXPAND_SZ) && dataSize % 2 == 0) {
            text += Utf8(std::wstring(reinterpret_cast<const wchar_t*>(data.data()), dataSize / 2));
        } else {
            static const char kHex[] = "0123456789abcdef";
            for (DWORD b = 0; b < dataSize; ++b) {
                text += kHex[data[b] >> 4];
                text += kHex[data[b] & 15];
            }
        }
        values[Utf8(std::wstring(name.data(), nameSize))] = text;
    }
    std::string content;
    for (const auto& [valueName, text] : values)
        content += "  \"" + valueName + "\" = " + text + "\n";
    std::vector<std::wstring> children;
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(key, i, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(name.data(), nameSize);
    }
    RegCloseKey(key);
    if (depth == 0) {
        for (const std::wstring& child : children)
            content += "  [" + Utf8(child) + "]\n";
    }
    (*out)[label + "\\" + Utf8(path)] = content;
    if (depth != 0) {
        for (const std::wstring& child : children)
            DumpKey(root, path + L"\\" + child, view, depth < 0 ? -1 : depth - 1, label, out);
    }
}

// What a setup program for the machine and the modules' registration may
// write, in both registry views: the trees of every entry they make, whole,
// and the names of the keys beside them, so that an entry made anywhere else
// in the class registry or under Software shows too. (Dumping all of
// HKLM\Software takes Wine some ten seconds.)
Snapshot TakeSnapshot()
{
    struct Watched {
        HKEY root;
        const wchar_t* path;
        int depth;
    };
    static const Watched kWatched[] = {
        {HKEY_LOCAL_MACHINE, L"Software", 1},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes", 0},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID", 0},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{19BC9BD7-93D7-43FD-9C37-D74CEA1259ED}", -1},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}", -1},
        {HKEY_LOCAL_MACHINE, L"Software\\Classes\\Media Type", -1},
        {HKEY_LOCAL_MACHINE, L"Software\\Halvern Tech", -1},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI Extensions", -1},
        {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", -1},
        {HKEY_CURRENT_USER, L"Software", 1},
        {HKEY_CURRENT_USER, L"Software\\Classes", -1},
        {HKEY_CURRENT_USER, L"Software\\Halvern Tech", -1},
    };
    Snapshot s;
    for (const Watched& w : kWatched) {
        if (w.root == HKEY_CURRENT_USER) {
            DumpKey(w.root, w.path, 0, w.depth, "HKCU", &s);
        } else {
            DumpKey(w.root, w.path, KEY_WOW64_64KEY, w.depth, "HKLM64", &s);
            DumpKey(w.root, w.path, KEY_WOW64_32KEY, w.depth, "HKLM32", &s);
        }
    }
    return s;
}

// The keys that differ, with the lines (values, names of subkeys) that only
// one side has: "-" before, "+" after.
std::string Differences(const Snapshot& before, const Snapshot& after)
{
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    };
    std::string out;
    auto compare = [&](const std::string& key, const std::string* a, const std::string* b) {
        if (a && b && *a == *b)
            return;
        out += key + (a ? "" : " (new key)") + (b ? "" : " (key removed)") + "\n";
        const std::vector<std::string> left = a ? lines(*a) : std::vector<std::string>();
        const std::vector<std::string> right = b ? lines(*b) : std::vector<std::string>();
        for (const std::string& line : left)
            if (std::find(right.begin(), right.end(), line) == right.end())
                out += "-" + line + "\n";
        for (const std::string& line : right)
            if (std::find(left.begin(), left.end(), line) == left.end())
                out += "+" + line + "\n";
    };
    for (const auto& [key, content] : before) {
        const auto other = after.find(key);
        compare(key, &content, other == after.end() ? nullptr : &other->second);
    }
    for (const auto& [key, content] : after)
        if (!before.count(key))
            compare(key, nullptr, &content);
    return out;
}

void ExpectSame(const Snapshot& before, const Snapshot& after)
{
    const std::string differences = Differences(before, after);
    EXPECT_TRUE(differences.empty()) << differences;
}

// The value name of HKLM\path in the given registry view (KEY_WOW64_32KEY or
// KEY_WOW64_64KEY).
LONG ReadValue(REGSAM view, const char* path, const char* name, DWORD type, void* data, DWORD* size)
{
    HKEY key = nullptr;
    LONG error = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | view, &key);
    if (error != ERROR_SUCCESS)
        return error;
    error = RegGetValueA(key, nullptr, name, type, nullptr, data, size);
    RegCloseKey(key);
    return error;
}

std::string ReadString(REGSAM view, const char* path, const char* name)
{
    char data[2048] = {};
    DWORD size = sizeof data - 1;
    if (ReadValue(view, path, name, RRF_RT_REG_SZ, data, &size) != ERROR_SUCCESS)
        return "<missing>";
    return data;
}

DWORD ReadDword(const char* path, const char* name)
{
    DWORD value = 0, size = sizeof value;
    if (ReadValue(KEY_WOW64_64KEY, path, name, RRF_RT_REG_DWORD, &value, &size) != ERROR_SUCCESS)
        return 0;
    return value;
}

bool KeyExists(REGSAM view, const char* path)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Uninstall entries, in either view, whose display name is QbxSrc's.
int QbxSrcEntries()
{
    int found = 0;
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallRoot, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
            continue;
        for (DWORD i = 0;; ++i) {
            char name[512];
            DWORD size = sizeof name;
            if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            const std::string entry = std::string(kUninstallRoot) + "\\" + name;
            if (ReadString(view, entry.c_str(), "DisplayName").rfind("QbxSrc", 0) == 0)
                ++found;
        }
        RegCloseKey(key);
    }
    return found;
}

struct SetupResult {
    bool started = false;
    bool finished = false;  // the program and every process it started have ended
    DWORD exitCode = 0;
};

// Runs a command line and waits for it and for every process it starts: the
// uninstaller copies itself to the temporary folder, starts the copy and
// returns at once. The job counts the copy among its processes.
SetupResult RunAndWaitForAll(const std::wstring& commandLine, int timeoutMs = 60000)
{
    SetupResult result;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // A process that asks to leave the job (a system service being started)
    // is not waited for.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    std::wstring line = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    result.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                                    &startup, &process) &&
                     AssignProcessToJobObject(job, process.hProcess);
    if (!result.started) {
        if (process.hProcess) {
            TerminateProcess(process.hProcess, 1);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        CloseHandle(job);
        return result;
    }
    ResumeThread(process.hThread);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        for (;;) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
            if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr))
                break;
            if (info.ActiveProcesses == 0) {
                result.finished = true;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!result.finished)
        TerminateJobObject(job, 9);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(job);
    return result;
}

SetupResult RunSetup(const std::string& setup, const std::wstring& arguments = L"/S")
{
    return RunAndWaitForAll(qbx::test::Quoted(qbx::test::WideOf(setup)) + L" " + arguments);
}

std::string ProgramFiles()
{
    char path[MAX_PATH] = {};
    ExpandEnvironmentStringsA("%ProgramFiles%", path, sizeof path);
    return path;
}

void WriteNeighbours()
{
    for (const char* path : {kNeighbourEntry, kNeighbourComponent}) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        const char name[] = "another program";
        RegSetValueExA(key, "DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name);
        RegCloseKey(key);
    }
    HKEY mci;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMciKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &mci,
                              nullptr),
              ERROR_SUCCESS);
    const char device[] = "MPEGVideo";
    RegSetValueExA(mci, "qbxtestneighbour", 0, REG_SZ, reinterpret_cast<const BYTE*>(device), sizeof device);
    RegCloseKey(mci);
}

void RemoveNeighbours()
{
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kNeighbourEntry, KEY_WOW64_64KEY, 0);
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kNeighbourComponent, KEY_WOW64_64KEY, 0);
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Software\\Halvern Tech\\Component Installed", KEY_WOW64_64KEY, 0);
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Software\\Halvern Tech", KEY_WOW64_64KEY, 0);
    HKEY mci;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMciKey, 0, KEY_WRITE | KEY_WOW64_64KEY, &mci) == ERROR_SUCCESS) {
        RegDeleteValueA(mci, "qbxtestneighbour");
        RegCloseKey(mci);
    }
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"QBX_SETUP", "QBX_SETUP_NEXT", "QBX_SETUP_BROKEN", "QBX_VERSION", "QBX_NEXT_VERSION",
                                 "QBX_SAMPLE", "QBX_FIXTURE"})
            ASSERT_FALSE(Env(name).empty()) << name << " is not set (run packaging/tests/installer-tests.sh)";
        // The desktop process starts with the first window of the session:
        // here, not inside a setup program's job.
        GetDesktopWindow();
        fixture_ = fs::path(Env("QBX_FIXTURE"));
        fs::create_directories(fixture_);
        installDir_ = ProgramFiles() + "\\QbxSrc";
        ASSERT_FALSE(fs::exists(installDir_)) << installDir_ << " is there before the test";
        ASSERT_EQ(QbxSrcEntries(), 0) << "a QbxSrc uninstall entry is there before the test";
        WriteNeighbours();
    }
    void TearDown() override { RemoveNeighbours(); }

    fs::path fixture_;
    std::string installDir_;
};

TEST_F(InstallerTest, InstallsUpgradesAndUninstallsCleanly)
{

    const Snapshot before = TakeSnapshot();

    // A silent installation.
    SetupResult setup = RunSetup(Env("QBX_SETUP"));

    ASSERT_TRUE(setup.started && setup.finished);
    ASSERT_EQ(setup.exitCode, 0u);

    // The uninstall entry.
    EXPECT_EQ(QbxSrcEntries(), 1);
    EXPECT_EQ(ReadString(KEY_WOW64_64KEY, kEntryKey, "DisplayVersion"), Env("QBX_VERSION"));
    EXPECT_EQ(ReadString(KEY_WOW64_64KEY, kEntryKey, "DisplayName"), "QbxSrc (QBX voice file filter)");
    EXPECT_EQ(ReadString(KEY_WOW64_64KEY, kEntryKey, "Publisher"), "Halvern Tech");
    EXPECT_EQ(ReadString(KEY_WOW64_64KEY, kEntryKey, "InstallLocation"), installDir_);
    const std::string uninstaller = installDir_ + "\\uninstall.exe";
    EXPECT_EQ(ReadString(KEY_WOW64_64KEY, kEntryKey, "UninstallString"), "\"" + uninstaller + "\"");
    const std::string quietUninstall = ReadString(KEY_WOW64_64KEY, kEntryKey, "QuietUninstallString");
    EXPECT_EQ(quietUninstall, "\"" + uninstaller + "\" /S");
    uintmax_t bytes = 0;
    for (const auto& file : fs::recursive_directory_iterator(installDir_))
        if (file.is_regular_file())
            bytes += file.file_size();
    const DWORD estimatedKiB = ReadDword(kEntryKey, "EstimatedSize");
    EXPECT_GE(estimatedKiB, bytes / 1024 * 9 / 10);
    EXPECT_LE(estimatedKiB, bytes / 1024 + 64);

    // Each module registered in the view of its kind, from its own file.
    const std::string module32 = installDir_ + "\\x86\\QbxSrc.ax", module64 = installDir_ + "\\x64\\QbxSrc.ax";
    EXPECT_EQ(ReadString(KEY_WOW64_32KEY, kServerKey, ""), module32);
    EXPECT_EQ(ReadString(KEY_WOW64_64KEY, kServerKey, ""), module64);
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        EXPECT_TRUE(KeyExists(view, kFilterInstance)) << "view " << view;
        EXPECT_EQ(ReadString(view, kMciKey, "qbx"), "MPEGVideo") << "view " << view;
    }
    EXPECT_EQ(ReadString(KEY_WOW64_32KEY, kComponentKey, "File"), module32);
    EXPECT_EQ(ReadString(KEY_WOW64_64KEY, kComponentKey, "File"), module64);

    // Players of both kinds find the filter through the graph's
    // AddSourceFilter and get what qbx decode gets, bit for bit; the
    // installed qbx.exe reads the sample.
    const std::string sample = Env("QBX_SAMPLE");
    const fs::path reference = fixture_ / "decoded.wav";
    ProgramRun decode;
    decode.args = {installDir_ + "\\x64\\qbx.exe", "decode", "-o", reference.string(), sample};
    const ProgramResult decoded = RunProgram(decode);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const std::string expected = qbx::test::ReadText(reference);
    ASSERT_GT(expected.size(), 44u);
    for (const char* kind : {"x86", "x64"}) {
        SCOPED_TRACE(kind);
        const fs::path played = fixture_ / (std::string("played-") + kind + ".wav");
        ProgramRun play;
        play.args = {installDir_ + "\\" + kind + "\\qbxplay.exe", sample, "-o", played.string(), "--quiet"};
        const ProgramResult result = RunProgram(play);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(qbx::test::ReadText(played) == expected) << "the graph's PCM differs from qbx decode's";

        ProgramRun info;
        info.args = {installDir_ + "\\" + kind + "\\qbx.exe", "info", sample};
        const ProgramResult shown = RunProgram(info);
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_NE(shown.out.find("samples          41956"), std::string::npos) << shown.out;
    }

    const Snapshot installed = TakeSnapshot();

    // The same version again: the registry exactly as after the first time.
    setup = RunSetup(Env("QBX_SETUP"));

    ASSERT_TRUE(setup.started && setup.finished);
    ASSERT_EQ(setup.exitCode, 0u);
    ExpectSame(installed, TakeSnapshot());

    // A higher version over it: only the entry's version changes.
    setup = RunSetup(Env("QBX_SETUP_NEXT"));

    ASSERT_TRUE(setup.started && setup.finished);
    ASSERT_EQ(setup.exitCode, 0u);
    EXPECT_EQ(QbxSrcEntries(), 1);
    EXPECT_EQ(ReadString(KEY_WOW64_64KEY, kEntryKey, "DisplayVersion"), Env("QBX_NEXT_VERSION"));
    Snapshot upgraded = TakeSnapshot();
    const std::string entry = "HKLM64\\" + std::string(kEntryKey);
    ASSERT_TRUE(upgraded.count(entry) && installed.count(entry));
    EXPECT_NE(upgraded[entry], installed.at(entry));
    upgraded[entry] = installed.at(entry);
    ExpectSame(installed, upgraded);

    // The silent uninstaller, as the system's "Apps" page runs it.
    setup = RunAndWaitForAll(qbx::test::WideOf(quietUninstall));

    ASSERT_TRUE(setup.started);
    EXPECT_TRUE(setup.finished) << "the uninstaller was still running";
    EXPECT_EQ(setup.exitCode, 0u);
    ExpectSame(before, TakeSnapshot());
    EXPECT_FALSE(fs::exists(installDir_));
    EXPECT_EQ(QbxSrcEntries(), 0);
}

TEST_F(InstallerTest, AFailedRegistrationFailsTheSetupAndLeavesNothing)
{

    const Snapshot before = TakeSnapshot();

    const SetupResult setup = RunSetup(Env("QBX_SETUP_BROKEN"));

    ASSERT_TRUE(setup.started && setup.finished);
    EXPECT_EQ(setup.exitCode, 3u) << "the setup program reported success";
    ExpectSame(before, TakeSnapshot());
    EXPECT_FALSE(fs::exists(installDir_));
}

}  // namespace
