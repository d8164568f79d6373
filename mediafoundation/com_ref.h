// A counted reference to a COM object, for this folder's code and tests.
//
// The platform's Microsoft::WRL::ComPtr as mingw-w64 ships it cannot be used:
// its Attach takes a reference of its own (leaking the one it was given), and
// its move assignment copies, leaving the source still holding the object.
#pragma once

#include <objbase.h>

#include <utility>

namespace qbxmf {

template <class T>
class ComRef {
public:
    ComRef() = default;
    ComRef(std::nullptr_t) {}
    // Takes a reference of its own to object.
    explicit ComRef(T* object) : ptr_(object)
    {
        if (ptr_)
            ptr_->AddRef();
    }
    ComRef(const ComRef& other) : ComRef(other.ptr_) {}
    ComRef(ComRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ~ComRef() { Reset(); }

    ComRef& operator=(const ComRef& other)
    {
        ComRef(other).Swap(*this);
        return *this;
    }
    ComRef& operator=(ComRef&& other) noexcept
    {
        ComRef(std::move(other)).Swap(*this);
        return *this;
    }
    ComRef& operator=(std::nullptr_t)
    {
        Reset();
        return *this;
    }

    // Takes over a reference the caller owns (a new object's first one).
    void Attach(T* object)
    {
        Reset();
        ptr_ = object;
    }
    // Hands the reference over to the caller.
    T* Detach() { return std::exchange(ptr_, nullptr); }
    void Reset()
    {
        if (T* old = std::exchange(ptr_, nullptr))
            old->Release();
    }
    void Swap(ComRef& other) noexcept { std::swap(ptr_, other.ptr_); }

    T* Get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // For an out parameter: lets go of the current object first.
    T** GetAddressOf()
    {
        Reset();
        return &ptr_;
    }

    // QueryInterface for U.
    template <class U>
    HRESULT As(ComRef<U>* other) const
    {
        return ptr_ ? ptr_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(other->GetAddressOf())) : E_POINTER;
    }

private:
    T* ptr_ = nullptr;
};

}  // namespace qbxmf
