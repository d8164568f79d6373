// Test support for the component library: the library is loaded from the test
// DLL beside the test executable and called through its exports, as a client
// program would; registry checks use the plain Win32 registry API.
#pragma once

#include "hvcomponent.h"
#include "framework/tests/registry_reads.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// Every function of the library, called by its exported name.
#define HV_TEST_EXPORTS(X)                        \
    X(HVCreateInstance)                           \
    X(HVFreeUnusedLibraries)                      \
    X(HVEnumComponents)                           \
    X(HVGetComponentFriendlyName)                 \
    X(HVSaveComponentPropertyValue)               \
    X(HVRetrieveComponentPropertyValue)           \
    X(HVConvertCLSIDToString)                     \
    X(HVQueryRegistrySubKeyNameForComponent)      \
    X(HVGenerateObjectID)                         \
    X(HVGetObjectKey)                             \
    X(HVQueryRegistrySubKeyNameForObjectSettings) \
    X(HVSaveObjectPropertyValue)                  \
    X(HVRetrieveObjectPropertyValue)              \
    X(HVGetRegistryStringValueData)               \
    X(HVSetRegistryStringValueData)               \
    X(HVAddRegistryKey)                           \
    X(HVDeleteRegistryValueName)                  \
    X(HVDeleteRegistryKey)                        \
    X(HVCopyRegistryKey)                          \
    X(HVSetIniFileStringValueData)                \
    X(HVGetIniFileStringValueData)                \
    X(HVGetIniFileKeyNames)                       \
    X(HVDeleteIniFileKeyName)                     \
    X(HVDeleteIniFileSectionName)                 \
    X(HVRegisterServer)                           \
    X(HVRegisterServerEx)                         \
    X(HVUnregisterServer)

struct HvLibrary {
    HMODULE module = nullptr;
#define HV_TEST_MEMBER(name) decltype(&::name) name = nullptr;
    HV_TEST_EXPORTS(HV_TEST_MEMBER)
#undef HV_TEST_MEMBER
};

// The library as loaded from hvcomponent_test.dll; every entry resolved.
const HvLibrary& Hv();

// Directory of the test executable, with a trailing backslash.
std::string ExeDirectory();

std::string GuidText(const GUID& guid);
GUID NewGuid();

inline constexpr char kComponentRoot[] = "SOFTWARE\\Halvern Tech\\Component Installed\\";

struct RegValue {
    DWORD type = REG_NONE;
    std::vector<unsigned char> data;
    std::string text() const { return std::string(data.begin(), data.end()); }
};

// Plain Win32 reads and writes for setting up and checking registry state.
std::optional<RegValue> ReadValue(HKEY root, const std::string& path, const char* name);
using qbxtest::KeyExists;
void CreateKey(HKEY root, const std::string& path);
void WriteValue(HKEY root, const std::string& path, const char* name, DWORD type, const void* data, DWORD size);
void WriteString(HKEY root, const std::string& path, const char* name, const std::string& text);
void DeleteTree(HKEY root, const std::string& path);
// Gives the key an empty access list (every access denied) or takes it away.
void DenyAllAccess(HKEY root, const std::string& path);
void RestoreAccess(HKEY root, const std::string& path);

// A component of this test run: a fresh CLSID and category, whose keys are
// removed under both roots afterwards.
class ComponentTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string ComponentKey() const { return std::string(kComponentRoot) + clsidText; }
    std::string CategoryKey() const { return std::string(kComponentRoot) + "Category\\" + category; }

    GUID clsid {};
    std::string clsidText;
    std::string category;
};

// Bytes after a caller's buffer that no function may touch.
inline constexpr unsigned char kGuard = 0xCD;
inline constexpr std::size_t kGuardSize = 8;

// A caller's buffer of the given size followed by guard bytes.
class GuardedBuffer {
public:
    explicit GuardedBuffer(std::size_t size) : size_(size), bytes_(size + kGuardSize, kGuard) {}
    char* data() { return reinterpret_cast<char*>(bytes_.data()); }
    unsigned char* bytes() { return bytes_.data(); }
    unsigned long size() const { return static_cast<unsigned long>(size_); }
    bool GuardIntact() const
    {
        for (std::size_t i = size_; i < bytes_.size(); ++i) {
            if (bytes_[i] != kGuard)
                return false;
        }
        return true;
    }
    bool Untouched() const
    {
        for (unsigned char b : bytes_) {
            if (b != kGuard)
                return false;
        }
        return true;
    }

private:
    std::size_t size_;
    std::vector<unsigned char> bytes_;
};

// Size pointer value that tells whether a function wrote it.
inline constexpr unsigned long kUnwritten = 0xA5A5A5A5;
