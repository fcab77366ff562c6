#pragma once

// The little COM the web view host needs: an owning interface pointer, and
// completion and event handlers made from C++ functions.

#include <windows.h>
// After windows.h.
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "platform/windows_support_win.h"

namespace zeld::ui::win32 {

template <class Interface>
class Com {
public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com& other) : pointer_(other.pointer_) {
        if (pointer_) pointer_->AddRef();
    }
    Com(Com&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    Com& operator=(Com other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For an out parameter: the old interface is released first.
    Interface** put() {
        reset();
        return &pointer_;
    }
    void reset() {
        if (pointer_) std::exchange(pointer_, nullptr)->Release();
    }
    // Keeps `pointer` with a reference of its own.
    static Com share(Interface* pointer) {
        Com com;
        com.pointer_ = pointer;
        if (pointer) pointer->AddRef();
        return com;
    }

private:
    Interface* pointer_ = nullptr;
};

// `object` as `Interface` (`iid`); empty when it is null or not one.
template <class Interface>
Com<Interface> query(IUnknown* object, const IID& iid) {
    Com<Interface> result;
    if (object) object->QueryInterface(iid, reinterpret_cast<void**>(result.put()));
    return result;
}

// A handler interface (one Invoke method taking Args) that calls `function`.
template <class Interface, const IID& kIid, class... Args>
class Handler final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> function) : function_(std::move(function)) {}

    // The new handler with one reference, for the caller to pass on and drop.
    static Com<Interface> make(std::function<HRESULT(Args...)> function) {
        Com<Interface> handler;
        *handler.put() = new Handler(std::move(function));
        return handler;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, kIid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

private:
    std::atomic<ULONG> references_{1};
    std::function<HRESULT(Args...)> function_;
};

// A string the web view handed over (CoTaskMemAlloc'd), as UTF-8; freed here.
inline std::string take_string(LPWSTR text) {
    if (!text) return {};
    std::string utf8 = platform::win::to_utf8(text);
    ::CoTaskMemFree(text);
    return utf8;
}

}  // namespace zeld::ui::win32
