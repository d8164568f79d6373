// Copying a registry tree, and telling whether one key lies inside another.
//
// The copy reads the whole source tree into memory first and writes it
// afterwards. Copying as it reads would copy its own output whenever the
// destination lies inside the source, without end; from a snapshot the copy
// is the tree as it was when it was read, wherever it goes. Both walks keep
// their own stack, so the depth of a tree is no limit either.
#include "component/hv_registry_access.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace hv {

namespace {

    struct ValueImage {
        std::string name;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };

    // One key of a tree read into memory; its subkeys are further entries of
    // the same tree, listed by index.
    struct KeyImage {
        std::string name;
        std::vector<ValueImage> values;
        std::vector<std::size_t> subKeys;
    };

    // Reads the names of a key's subkeys and its values. Each list ends at the
    // first entry that cannot be read, the end of the list included.
    LONG ReadKey(HKEY key, KeyImage& image, std::vector<std::string>& subKeyNames)
    {
        DWORD longestSubKey = 0, longestValueName = 0, largestData = 0;
        LONG status = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, &longestSubKey, nullptr, nullptr,
                                       &longestValueName, &largestData, nullptr, nullptr);
        if (status != ERROR_SUCCESS)
            return status;
        std::vector<char> name(std::max(longestSubKey, longestValueName) + 1);
        std::vector<BYTE> data(largestData ? largestData : 1);

        for (DWORD index = 0;; ++index) {
            DWORD length = longestSubKey + 1;
            if (RegEnumKeyExA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            subKeyNames.emplace_back(name.data(), length);
        }
        for (DWORD index = 0;; ++index) {
            DWORD nameLength = longestValueName + 1;
            DWORD dataSize = static_cast<DWORD>(data.size());
            DWORD type = REG_NONE;
            if (RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize) !=
                ERROR_SUCCESS) {
                break;
            }
            image.values.push_back(ValueImage {std::string(name.data(), nameLength), type,
                                               std::vector<BYTE>(data.data(), data.data() + dataSize)});
        }
        return ERROR_SUCCESS;
    }

    // Reads the key and everything below it; tree[0] is the key itself.
    LONG ReadTree(HKEY root, const char* subKey, std::vector<KeyImage>& tree)
    {
        struct Frame {
            std::unique_ptr<winreg::Key> key;
            std::size_t image;
            std::vector<std::string> subKeyNames;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        stack.push_back(Frame {std::make_unique<winreg::Key>(), 0, {}});
        LONG status = stack.back().key->Open(root, subKey, KEY_READ);
        if (status != ERROR_SUCCESS)
            return status;
        tree.emplace_back();
        status = ReadKey(stack.back().key->get(), tree.back(), stack.back().subKeyNames);
        while (status == ERROR_SUCCESS && !stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.subKeyNames.size()) {
                stack.pop_back();
                continue;
            }
            const std::string& name = frame.subKeyNames[frame.next++];
            auto child = std::make_unique<winreg::Key>();
            status = child->Open(frame.key->get(), name.c_str(), KEY_READ);
            if (status != ERROR_SUCCESS)
                break;
            const std::size_t image = tree.size();
            tree[frame.image].subKeys.push_back(image);
            tree.emplace_back();
            tree.back().name = name;
            std::vector<std::string> names;
            status = ReadKey(child->get(), tree.back(), names);
            stack.push_back(Frame {std::move(child), image, std::move(names)});
        }
        return status;
    }

    LONG WriteValues(HKEY key, const KeyImage& image)
    {
        for (const ValueImage& value : image.values) {
            const LONG status = RegSetValueExA(key, value.name.c_str(), 0, value.type, value.data.data(),
                                               static_cast<DWORD>(value.data.size()));
            if (status != ERROR_SUCCESS)
                return status;
        }
        return ERROR_SUCCESS;
    }

    // Writes a tree read by ReadTree: the subkeys of each key, depth first,
    // before its values. The first failure ends the write.
    LONG WriteTree(HKEY root, const char* subKey, const std::vector<KeyImage>& tree)
    {
        struct Frame {
            std::unique_ptr<winreg::Key> key;
            std::size_t image;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        stack.push_back(Frame {std::make_unique<winreg::Key>(), 0});
        LONG status = stack.back().key->Create(root, subKey, KEY_WRITE);
        while (status == ERROR_SUCCESS && !stack.empty()) {
            Frame& frame = stack.back();
            const KeyImage& image = tree[frame.image];
            if (frame.next == image.subKeys.size()) {
                status = WriteValues(frame.key->get(), image);
                stack.pop_back();
                continue;
            }
            const std::size_t child = image.subKeys[frame.next++];
            auto key = std::make_unique<winreg::Key>();
            status = key->Create(frame.key->get(), tree[child].name.c_str(), KEY_WRITE);
            stack.push_back(Frame {std::move(key), child});
        }
        return status;
    }

    // The registry's own name of an open key ("\REGISTRY\USER\...\Software"),
    // the same however the key was reached; empty if the platform does not
    // say (a predefined root handle, for one). The system's native key query
    // is looked up at run time.
    std::wstring NativeKeyName(HKEY key)
    {
        using QueryKey = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
        constexpr int kKeyNameInformation = 3;
        constexpr LONG kBufferOverflow = static_cast<LONG>(0x80000005L);
        constexpr LONG kBufferTooSmall = static_cast<LONG>(0xC0000023L);
        const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        const auto query =
            ntdll ? reinterpret_cast<QueryKey>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQueryKey")))
                  : nullptr;
        if (!query || !key)
            return {};
        // The record is a byte count followed by the name's characters.
        std::vector<ULONG> buffer(128);
        for (int attempt = 0; attempt < 4; ++attempt) {
            ULONG needed = 0;
            const ULONG size = static_cast<ULONG>(buffer.size() * sizeof(ULONG));
            const LONG status = query(key, kKeyNameInformation, buffer.data(), size, &needed);
            if ((status == kBufferOverflow || status == kBufferTooSmall) && needed > size) {
                buffer.resize(needed / sizeof(ULONG) + 1);
                continue;
            }
            if (status < 0 || buffer[0] > size - sizeof(ULONG))
                return {};
            const wchar_t* name = reinterpret_cast<const wchar_t*>(buffer.data() + 1);
            return std::wstring(name, buffer[0] / sizeof(wchar_t));
        }
        return {};
    }

    // The name of a root key itself. An open key handle answers directly; a
    // predefined root is named through one of its subkeys, opened as itself
    // even where it is a link, less that subkey's own name.
    std::wstring RootKeyName(HKEY root)
    {
        std::wstring name = NativeKeyName(root);
        if (!name.empty())
            return name;
        char subKey[1024];
        DWORD length = sizeof(subKey);
        if (RegEnumKeyExA(root, 0, subKey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return {};
        HKEY child = nullptr;
        if (RegOpenKeyExA(root, subKey, REG_OPTION_OPEN_LINK, 0, &child) != ERROR_SUCCESS)
            return {};
        name = NativeKeyName(child);
        RegCloseKey(child);
        const std::size_t separator = name.rfind(L'\\');
        if (separator == std::wstring::npos || separator == 0)
            return {};
        name.resize(separator);
        return name;
    }

    // The names of a path, without empty ones: the registry reads a doubled,
    // leading or trailing separator as none.
    std::vector<std::string> PathNames(const char* path)
    {
        std::vector<std::string> names;
        if (!path)
            return names;
        const char* start = path;
        for (const char* p = path;; ++p) {
            if (*p == '\\' || *p == '\0') {
                if (p > start)
                    names.emplace_back(start, p);
                if (*p == '\0')
                    break;
                start = p + 1;
            }
        }
        return names;
    }

    std::string JoinNames(const std::vector<std::string>& names, std::size_t count)
    {
        std::string path;
        for (std::size_t i = 0; i < count; ++i) {
            if (i)
                path += '\\';
            path += names[i];
        }
        return path;
    }

    bool Widen(const std::string& text, std::wstring& wide)
    {
        if (text.empty())
            return true;
        const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        if (n <= 0)
            return false;
        const std::size_t at = wide.size();
        wide.resize(at + static_cast<std::size_t>(n));
        return MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[at], n) == n;
    }

    // The registry's full name of the key that a path names under a root,
    // whether or not it exists: the name of its deepest existing key, as the
    // registry gives it (links followed), and the names of the path below
    // that. Empty if it cannot be told.
    std::wstring FullKeyName(HKEY root, const char* path)
    {
        const std::vector<std::string> names = PathNames(path);
        std::size_t existing = names.size();
        std::wstring full;
        for (; existing > 0; --existing) {
            HKEY key = nullptr;
            const LONG status = RegOpenKeyExA(root, JoinNames(names, existing).c_str(), 0, 0, &key);
            if (status == ERROR_SUCCESS) {
                full = NativeKeyName(key);
                RegCloseKey(key);
                if (full.empty())
                    return {};
                break;
            }
            if (status != ERROR_FILE_NOT_FOUND)
                return {};
        }
        if (existing == 0) {
            full = RootKeyName(root);
            if (full.empty())
                return {};
        }
        for (std::size_t i = existing; i < names.size(); ++i) {
            full += L'\\';
            if (!Widen(names[i], full))
                return {};
        }
        return full;
    }

    std::size_t TrimmedLength(const char* path)
    {
        std::size_t n = path ? std::strlen(path) : 0;
        while (n > 0 && path[n - 1] == '\\')
            --n;
        return n;
    }

    char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

    // The plain comparison of two paths under one root, for when the registry
    // cannot name the keys.
    bool IsBelowText(const char* sourceSubKey, const char* destinationSubKey)
    {
        const std::size_t s = TrimmedLength(sourceSubKey);
        const std::size_t d = TrimmedLength(destinationSubKey);
        if (s == 0)
            return d > 0;  // every key lies below the root itself
        if (d <= s || destinationSubKey[s] != '\\')
            return false;
        for (std::size_t i = 0; i < s; ++i) {
            if (Fold(sourceSubKey[i]) != Fold(destinationSubKey[i]))
                return false;
        }
        return true;
    }

}  // namespace

LONG CopyRegistryTree(HKEY sourceRoot, HKEY destinationRoot, const char* sourceSubKey, const char* destinationSubKey)
{
    try {
        std::vector<KeyImage> tree;
        const LONG status = ReadTree(sourceRoot, sourceSubKey, tree);
        if (status != ERROR_SUCCESS)
            return status;
        return WriteTree(destinationRoot, destinationSubKey, tree);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

bool IsInside(HKEY sourceRoot, const char* sourceSubKey, HKEY destinationRoot, const char* destinationSubKey)
{
    try {
        const std::wstring source = FullKeyName(sourceRoot, sourceSubKey);
        const std::wstring destination = FullKeyName(destinationRoot, destinationSubKey);
        if (!source.empty() && !destination.empty()) {
            return destination.size() > source.size() + 1 && destination[source.size()] == L'\\' &&
                   CompareStringOrdinal(source.data(), static_cast<int>(source.size()), destination.data(),
                                        static_cast<int>(source.size()), TRUE) == CSTR_EQUAL;
        }
    } catch (const std::bad_alloc&) {
    }
    return sourceRoot == destinationRoot && IsBelowText(sourceSubKey, destinationSubKey);
}

}  // namespace hv
