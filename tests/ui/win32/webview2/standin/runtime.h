#pragma once

// The stand-in runtime's machinery: its journal, the loop it completes on, the
// reference counting its objects share, and string helpers.

#include <windows.h>
// After windows.h.
#include <WebView2.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// Objects alive now (every object of the runtime counts itself).
extern std::atomic<long> live_objects;

// One journal entry (see standin.h).
void record(nlohmann::json entry);

// Work for the loop of the thread that made the environment, run by that loop
// later (as the real runtime completes and raises its events on the caller's
// user-interface thread, from its message loop).
void post(std::function<void()> work);
void discard_pending();
// Work run by that loop every `interval_ms` until stopped (a page that keeps
// hanging); `id` names it. Starting an id again replaces its work.
void repeat(UINT_PTR id, UINT interval_ms, std::function<void()> work);
void stop_repeating(UINT_PTR id);
// The calling thread is in a single-threaded COM apartment, as every call of
// the runtime needs.
bool in_single_threaded_apartment();
// The thread every call must come from; calls from another fail with
// RPC_E_WRONG_THREAD and are journalled as such.
void bind_to_current_thread();
bool on_bound_thread(const char* method);

std::string utf8(const wchar_t* text);
std::wstring wide(const std::string& text);
// A copy for the caller to free with CoTaskMemFree, as the runtime hands strings out.
LPWSTR co_string(const std::wstring& text);
HRESULT give_string(const std::wstring& text, LPWSTR* out);
// `text` into `buffer` with its terminator when it fits; returns its length.
int copy_out(const std::string& text, char* buffer, int size);

// An owning interface pointer.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(T* pointer) : pointer_(pointer) {  // NOLINT: shares the caller's pointer
        if (pointer_) pointer_->AddRef();
    }
    Ref(const Ref& other) : Ref(other.pointer_) {}
    Ref(Ref&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~Ref() {
        if (pointer_) pointer_->Release();
    }
    // Takes over a reference the caller owns.
    static Ref adopt(T* pointer) {
        Ref ref;
        ref.pointer_ = pointer;
        return ref;
    }
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // Hands a new reference out through an out parameter.
    template <class Out>
    HRESULT give(Out** out) const {
        if (!out) return E_POINTER;
        *out = pointer_;
        if (pointer_) pointer_->AddRef();
        return S_OK;
    }

private:
    T* pointer_ = nullptr;
};

// The reference counting and QueryInterface of an object implementing
// `Primary` (and the interfaces it derives from, listed in `iids`).
template <class Primary>
class Object : public Primary {
public:
    Object() { ++live_objects; }
    virtual ~Object() { --live_objects; }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!::IsEqualIID(iid, IID_IUnknown) && !implements(iid)) return E_NOINTERFACE;
        *out = static_cast<Primary*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual bool implements(REFIID iid) const = 0;

private:
    std::atomic<ULONG> references_{0};
};

// A new object with the caller's one reference.
template <class T, class... Args>
Ref<T> make(Args&&... args) {
    return Ref<T>(new T(std::forward<Args>(args)...));
}

// The handlers of one event, in the order they were added. Raising works on a
// copy: a handler may remove itself or others while it runs.
template <class Handler>
class Event {
public:
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_POINTER;
        token->value = ++last_token_;
        handlers_.emplace_back(token->value, Ref<Handler>(handler));
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token.value; });
        return S_OK;
    }
    template <class... Args>
    void raise(Args... args) const {
        const auto copy = handlers_;
        for (const auto& [token, handler] : copy) handler->Invoke(args...);
    }
    std::size_t size() const { return handlers_.size(); }
    void clear() { handlers_.clear(); }

private:
    std::vector<std::pair<std::int64_t, Ref<Handler>>> handlers_;
    std::int64_t last_token_ = 0;
};

}  // namespace standin
