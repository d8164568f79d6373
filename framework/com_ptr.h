// ComPtr<T>: one owned reference on a COM object, given back when the pointer
// goes or is replaced. Header only, on the platform's headers alone, so any
// Windows target can use it, with or without the rest of the framework.
//
//     ComPtr<IPin> pin;
//     hr = filter->FindPin(L"1", pin.Put());         // an out-parameter fills it
//     ComPtr<IMemInputPin> input;
//     hr = pin->QueryInterface(IID_IMemInputPin, input.PutVoid());
//     ComPtr<IPin> kept(peer);                        // takes a reference of its own
//     return kept.CopyTo(out);                        // hands out another one
//
// T is any type with AddRef and Release: a platform interface or one of the
// framework's own objects.
#pragma once

#include <objbase.h>

#include <cstddef>
#include <utility>

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a reference of its own on object (null holds nothing).
    explicit ComPtr(T* object) : object_(object)
    {
        if (object_)
            object_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
    ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ~ComPtr() { Reset(); }

    // Copy and move: the old reference is given back after the new one is
    // taken, so assigning a pointer to itself keeps the object alive.
    ComPtr& operator=(ComPtr other) noexcept
    {
        Swap(other);
        return *this;
    }

    // Takes over a reference the caller owns, without adding one.
    static ComPtr Adopt(T* object)
    {
        ComPtr adopted;
        adopted.object_ = object;
        return adopted;
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Gives the reference back now.
    void Reset()
    {
        if (T* old = std::exchange(object_, nullptr))
            old->Release();
    }
    // For an out-parameter that hands out a reference: the reference held is
    // given back first, and the slot receives the new one.
    T** Put()
    {
        Reset();
        return &object_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    // Hands the reference to the caller, who releases it.
    T* Detach() { return std::exchange(object_, nullptr); }
    // Hands out a reference of the caller's own through out (null stays null).
    HRESULT CopyTo(T** out) const
    {
        if (!out)
            return E_POINTER;
        *out = object_;
        if (object_)
            object_->AddRef();
        return S_OK;
    }
    void Swap(ComPtr& other) noexcept { std::swap(object_, other.object_); }
    // QueryInterface for U, whose IID the platform's headers declare.
    template <class U>
    HRESULT As(ComPtr<U>* other) const
    {
        return object_ ? object_->QueryInterface(__uuidof(U), other->PutVoid()) : E_POINTER;
    }

private:
    T* object_ = nullptr;
};
