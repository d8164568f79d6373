// The list of temporary files to remove when the process is interrupted,
// shared by the platform files. An interruption handler (a signal handler on
// POSIX, a console handler thread on Windows) walks it without locks or
// allocation: entries are never freed, only reused, and each one's state
// says who may touch its name.
#pragma once

#include <atomic>
#include <string>

namespace qbx::platform {

template <typename Name>
class CleanupRegistry {
public:
    // Adds a name; the ticket releases it. Never called by the handler.
    void* Add(const Name& name)
    {
        Entry* entry = nullptr;
        for (Entry* e = head_.load(); e != nullptr && entry == nullptr; e = e->next) {
            int expected = kFree;
            if (e->state.compare_exchange_strong(expected, kOwned))
                entry = e;
        }
        if (entry == nullptr) {
            entry = new Entry;  // kOwned
            entry->next = head_.load();
            while (!head_.compare_exchange_weak(entry->next, entry)) {}
        }
        entry->name = name;  // no one else reads an owned entry
        entry->state.store(kActive);
        return entry;
    }

    // Releases a ticket. An entry the handler took is left to it: the
    // process is ending.
    void Release(void* ticket)
    {
        Entry* entry = static_cast<Entry*>(ticket);
        int expected = kActive;
        if (entry->state.compare_exchange_strong(expected, kOwned))
            entry->state.store(kFree);
    }

    // Marks the process interrupted, then calls remove(name) once for every
    // active entry. Safe in a signal handler when remove is.
    template <typename Remove>
    void RemoveAll(Remove remove)
    {
        interrupted_.store(true);
        for (Entry* e = head_.load(); e != nullptr; e = e->next) {
            int expected = kActive;
            if (e->state.compare_exchange_strong(expected, kTaken))
                remove(e->name);
        }
    }

    bool Interrupted() const { return interrupted_.load(); }

private:
    enum : int { kFree, kOwned, kActive, kTaken };
    struct Entry {
        std::atomic<int> state {kOwned};
        Name name;
        Entry* next = nullptr;  // set before the entry is published, never changed
    };
    static_assert(std::atomic<int>::is_always_lock_free);
    static_assert(std::atomic<Entry*>::is_always_lock_free);
    static_assert(std::atomic<bool>::is_always_lock_free);

    std::atomic<Entry*> head_ {nullptr};
    std::atomic<bool> interrupted_ {false};
};

}  // namespace qbx::platform
