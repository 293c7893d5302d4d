// The one reference-counting base of every COM object the project writes, the table
// form of QueryInterface, and the smart pointer that owns one reference. The same code
// serves the Linux platform's own interfaces and the SDK's, for the WAV writer we ship
// on Windows.
#pragma once

#include "combase/com_basics.h"

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <utility>

namespace combase {

struct InterfaceEntry {
    const IID& iid;
    IUnknown* pointer;
};

// QueryInterface as data: the object lists the interfaces it answers.
inline HRESULT AnswerInterface(REFIID iid, void** out, std::initializer_list<InterfaceEntry> table) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (const InterfaceEntry& entry : table) {
        if (entry.iid == iid) {
            entry.pointer->AddRef();
            *out = entry.pointer;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

// Counts the live objects made with MakeCom, so that tests can see every reference that
// was handed out came back, and a DLL knows when it may be unloaded.
std::atomic<long>& LiveComObjects();

// Completes an object class T with its reference count. T implements QueryInterface
// and its interfaces' methods; AddRef and Release here override those of every
// interface that T derives from.
template <class T>
class ComObject final : public T {
public:
    template <class... Args>
    explicit ComObject(Args&&... args) : T(std::forward<Args>(args)...) {
        LiveComObjects().fetch_add(1);
    }
    ~ComObject() { LiveComObjects().fetch_sub(1); }

    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(references_.fetch_add(1) + 1); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = references_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

private:
    std::atomic<long> references_{1};
};

// Makes a T that carries one reference for the caller.
template <class T, class... Args>
T* MakeCom(Args&&... args) {
    return new ComObject<T>(std::forward<Args>(args)...);
}

// Owns one reference and releases it once.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes over a reference that the caller already holds.
    static ComPtr Adopt(T* pointer) {
        ComPtr owned;
        owned.pointer_ = pointer;
        return owned;
    }
    // Takes a reference of its own.
    static ComPtr Share(T* pointer) {
        if (pointer != nullptr) pointer->AddRef();
        return Adopt(pointer);
    }
    ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
        if (pointer_ != nullptr) pointer_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    void Reset() {
        if (T* old = std::exchange(pointer_, nullptr)) old->Release();
    }
    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // Hands the reference to the caller, as a platform call's out parameter does.
    T* Detach() { return std::exchange(pointer_, nullptr); }
    // For a call that fills an out parameter: releases what was held first.
    T** Receive() {
        Reset();
        return &pointer_;
    }
    void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
    // Another interface of the same object, with a reference of its own.
    template <class U>
    ComPtr<U> As(REFIID iid) const {
        ComPtr<U> other;
        if (pointer_ != nullptr) pointer_->QueryInterface(iid, other.ReceiveVoid());
        return other;
    }

private:
    T* pointer_ = nullptr;
};

}  // namespace combase
