// Named shared memory backed by the paging file.
#include "hvglobalmem.h"

#include <new>

// The mapping an object names. Objects assigned to one another share one
// record; the last of them frees it.
struct CHVGlobalMemObj::Record {
    HANDLE mapping = nullptr;
    void* view = nullptr;
    volatile LONG references = 1;
};

static_assert(sizeof(CHVGlobalMemObj) == sizeof(void*), "the object is exactly its record pointer");

namespace {

void Report(unsigned long* error, DWORD code)
{
    if (error)
        *error = code;
}

}  // namespace

CHVGlobalMemObj::CHVGlobalMemObj() : record_(new (std::nothrow) Record) {}

CHVGlobalMemObj::~CHVGlobalMemObj()
{
    // Leaves the mapping itself alone: that is Destroy's work.
    if (record_ && InterlockedDecrement(&record_->references) == 0)
        delete record_;
}

CHVGlobalMemObj& CHVGlobalMemObj::operator=(const CHVGlobalMemObj& source)
{
    if (source.record_ == record_)
        return *this;
    if (source.record_)
        InterlockedIncrement(&source.record_->references);
    if (record_ && InterlockedDecrement(&record_->references) == 0)
        delete record_;
    record_ = source.record_;
    return *this;
}

void* CHVGlobalMemObj::Create(unsigned long size, const char* name, int* alreadyExisted, unsigned long* error)
{
    if (!record_) {
        Report(error, ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (size == 0) {
        Report(error, ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // One mapping at a time: a second one would orphan the first.
    if (record_->view) {
        Report(error, ERROR_ALREADY_INITIALIZED);
        return nullptr;
    }

    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
    if (!mapping) {
        Report(error, GetLastError());
        return nullptr;
    }
    if (alreadyExisted)
        *alreadyExisted = GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0;

    void* view = MapViewOfFileEx(mapping, FILE_MAP_WRITE, 0, 0, 0, nullptr);
    if (!view) {
        Report(error, GetLastError());
        CloseHandle(mapping);
        return nullptr;
    }
    record_->mapping = mapping;
    record_->view = view;
    return view;
}

int CHVGlobalMemObj::Destroy(unsigned long* error)
{
    if (!record_) {
        Report(error, ERROR_INVALID_HANDLE);
        return 0;
    }
    // Without a view there is nothing to unmap. The address of a view already
    // unmapped is not tried again: by now it may belong to another mapping.
    if (!record_->view) {
        Report(error, ERROR_INVALID_ADDRESS);
        return 0;
    }
    if (!UnmapViewOfFile(record_->view)) {
        Report(error, GetLastError());
        return 0;
    }
    CloseHandle(record_->mapping);
    record_->mapping = nullptr;
    record_->view = nullptr;
    return 1;
}
