// A file held in memory behind the reader's file interface, with switches
// that make its operations fail, and a reader that opens such files by name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/file_source.h"
#include "reader/qbx_file_reader.h"

struct MemoryFile {
    std::vector<uint8_t> bytes;
    // The bytes from this offset on cannot be read: a read stops short before
    // them and a read that starts there fails.
    uint64_t failReadsFrom = UINT64_MAX;
    bool failSize = false;
    bool failSeek = false;
    // The size reported in place of the bytes' own, for files too large to
    // hold (the bytes past the held ones read as the end of the file).
    std::optional<uint64_t> reportedSize;
    // Filled in by the sources opened on this file.
    int reads = 0;
    int seeks = 0;
};

class MemoryFileSource final : public FileSource {
public:
    explicit MemoryFileSource(std::shared_ptr<MemoryFile> file) : file_(std::move(file)) {}

    bool Read(uint8_t* buffer, uint32_t count, uint32_t& got) override
    {
        ++file_->reads;
        got = 0;
        if (position_ >= file_->failReadsFrom)
            return false;
        if (position_ < file_->bytes.size()) {
            const uint64_t readable = std::min<uint64_t>(file_->bytes.size(), file_->failReadsFrom);
            got = static_cast<uint32_t>(std::min<uint64_t>(count, readable - position_));
            std::memcpy(buffer, file_->bytes.data() + position_, got);
            position_ += got;
        }
        return true;
    }

    bool SeekTo(uint32_t offset) override
    {
        ++file_->seeks;
        if (file_->failSeek)
            return false;
        position_ = offset;
        return true;
    }

    bool GetSize(uint64_t& size) override
    {
        if (file_->failSize)
            return false;
        size = file_->reportedSize.value_or(file_->bytes.size());
        return true;
    }

private:
    std::shared_ptr<MemoryFile> file_;
    uint64_t position_ = 0;
};

class MemoryFileReader : public CQbxFileReader {
public:
    std::shared_ptr<MemoryFile> Add(const std::string& name, std::vector<uint8_t> bytes)
    {
        auto file = std::make_shared<MemoryFile>();
        file->bytes = std::move(bytes);
        files_[name] = file;
        return file;
    }

    int opens = 0;  // calls that reached the file system

protected:
    std::unique_ptr<FileSource> OpenSource(const char* path) override
    {
        ++opens;
        const auto it = files_.find(path);
        if (it == files_.end())
            return nullptr;
        return std::make_unique<MemoryFileSource>(it->second);
    }

private:
    std::map<std::string, std::shared_ptr<MemoryFile>> files_;
};
