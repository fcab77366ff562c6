/*
 * Carries what a page asks to the host's handlers and brings the host's answer back. The web view
 * makes an args object, raises the event with it, and then reads the answer from the same object
 * for the journal. For a download or a permission, a handler that takes a deferral moves that
 * reading to the completion of the deferral, through the callback stored in Deferrable. Menu items
 * live in a collection the host edits in place, so the outcome lists whatever the handlers left
 * there. Setters change only these objects.
 */
#pragma once

// The event arguments of what a page asks that the web-view policy answers:
// a download (DownloadStarting), a permission (PermissionRequested) and a
// context menu (ContextMenuRequested) with its items. Simplified: a download
// has no DownloadOperation (E_NOTIMPL) and nothing is written; a context menu
// item has no icon, shortcut or children, and no target or location is given.

#include <string>
#include <utility>
#include <vector>

#include "objects.h"

namespace standin {

// What a deferral of these events waits on.
class Deferrable {
public:
    // Asked by the raiser once the handlers have returned: false means the answer is final now,
    // true that it may still change. It stays true after the deferral completes.
    bool deferred() const { return deferred_; }
    // Replaces a callback stored earlier. The callback usually captures a reference to this same
    // object, a cycle that lasts until the callback has run.
    void when_complete(std::function<void()> done) { on_complete_ = std::move(done); }

protected:
    // `Self` is the derived args class, passed in because a Ref needs AddRef and Release, which
    // this mixin does not have.
    template <class Self>
    HRESULT defer(Self* self, ICoreWebView2Deferral** deferral) {
        if (!deferral) return E_POINTER;
        // One event gives out one deferral: the flag is never reset, so a second request fails
        // even after the first has completed.
        if (deferred_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        deferred_ = true;
        // The host may complete the deferral long after the raise has returned, so the deferral's
        // callback owns the args until then.
        Ref<Self> keep(self);
        return make<Deferral>([keep] {
                   // Emptying the slot before the call makes the callback run at most once. It
                   // also drops the references the callback captured, which breaks the cycle
                   // between the args and their own callback.
                   if (keep->on_complete_) std::exchange(keep->on_complete_, nullptr)();
               })
            .give(deferral);
    }

private:
    bool deferred_ = false;
    std::function<void()> on_complete_;
};

// BOOL is an int, so the value is written as exactly TRUE or FALSE. A null `out` is refused before
// anything is written.
inline HRESULT give_bool(bool value, BOOL* out) {
    if (!out) return E_POINTER;
    *out = value ? TRUE : FALSE;
    return S_OK;
}

// The answer to a download: where the file would go, whether it is cancelled and whether the host
// shows its own interface. A handler that changes nothing leaves the path given at construction
// and both flags false.
class DownloadStartingArgs final : public Object<ICoreWebView2DownloadStartingEventArgs>, public Deferrable {
public:
    explicit DownloadStartingArgs(std::wstring result_file_path)
        : result_file_path_(std::move(result_file_path)) {}
    // Reads the fields at the time of the call, so a call made when a deferral completes includes
    // what the host set after the event returned.
    nlohmann::json outcome() const {
        return {{"result_file_path", utf8(result_file_path_.c_str())},
                {"cancel", cancel_},
                {"handled", handled_}};
    }

    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation**) override {
        record({{"call", "get_DownloadOperation"}, {"unsupported", true}});
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override { return give_bool(cancel_, cancel); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        // Any nonzero BOOL counts as true: a host passing 2 is journalled as true.
        cancel_ = cancel != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        return give_string(result_file_path_, path);
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
        // A null path is refused and the earlier path stays; an empty one is accepted and replaces
        // it.
        if (!path) return E_INVALIDARG;
        result_file_path_ = path;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override { return give_bool(handled_, handled); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        return defer(this, deferral);
    }

private:
    // Only the event's own interface is named here, since Object answers IUnknown itself before
    // asking.
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2DownloadStartingEventArgs);
    }
    std::wstring result_file_path_;
    bool cancel_ = false;
    bool handled_ = false;
};

// The request's address, kind and gesture flag are fixed at construction; the state is the one
// thing a handler can change, and the web view reads it back through state().
class PermissionRequestedArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs>,
                                      public Deferrable {
public:
    PermissionRequestedArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user_initiated)
        : uri_(std::move(uri)), kind_(kind), user_initiated_(user_initiated) {}
    COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_string(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        if (!kind) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        return give_bool(user_initiated_, value);
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
        if (!state) return E_POINTER;
        *state = state_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
        // Stored as given, without a range check, so the journal shows the host's exact value.
        state_ = state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        return defer(this, deferral);
    }

private:
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2PermissionRequestedEventArgs);
    }
    std::wstring uri_;
    COREWEBVIEW2_PERMISSION_KIND kind_;
    bool user_initiated_;
    // Stays at DEFAULT when no handler decides, which tells an undecided request from an allowed
    // or denied one.
    COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

// An item by its documented name ("back", "copy", ...); "-" stands for a separator.
class ContextMenuItem final : public Object<ICoreWebView2ContextMenuItem> {
public:
    explicit ContextMenuItem(std::wstring name) : name_(std::move(name)) {}
    const std::wstring& name() const { return name_; }

    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override {
        // A separator reports an empty name, while its label below is still "-". The journal uses
        // name(), so it shows "-" too.
        return give_string(is_separator() ? L"" : name_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* value) override { return give_string(name_, value); }
    HRESULT STDMETHODCALLTYPE get_CommandId(INT32* value) override {
        // Items share the command id 0, so a host has to tell them apart by name, not by id.
        if (!value) return E_POINTER;
        *value = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ShortcutKeyDescription(LPWSTR* value) override {
        return give_string(L"", value);
    }
    HRESULT STDMETHODCALLTYPE get_Icon(IStream** value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        // No icon is a success with a null pointer, so the caller must test the pointer and not
        // just the result.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* value) override {
        if (!value) return E_POINTER;
        *value = is_separator() ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                                : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsEnabled(BOOL value) override {
        enabled_ = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL* value) override { return give_bool(enabled_, value); }
    // Accepted and dropped: get_IsChecked goes on answering FALSE.
    HRESULT STDMETHODCALLTYPE put_IsChecked(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsChecked(BOOL* value) override { return give_bool(false, value); }
    HRESULT STDMETHODCALLTYPE get_Children(ICoreWebView2ContextMenuItemCollection** value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_CustomItemSelected(ICoreWebView2CustomItemSelectedEventHandler*,
                                                     EventRegistrationToken*) override {
        record({{"call", "add_CustomItemSelected"}, {"unsupported", true}});
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_CustomItemSelected(EventRegistrationToken) override { return E_NOTIMPL; }

private:
    bool is_separator() const { return name_ == L"-"; }
    bool implements(REFIID iid) const override { return ::IsEqualIID(iid, IID_ICoreWebView2ContextMenuItem); }
    std::wstring name_;
    bool enabled_ = true;
};

// The menu as an ordered list that owns a reference to its items. The names "back", "-", "copy"
// give a count of 3, with a separator at index 1.
class ContextMenuItems final : public Object<ICoreWebView2ContextMenuItemCollection> {
public:
    explicit ContextMenuItems(const std::vector<std::wstring>& names) {
        for (const auto& name : names) items_.push_back(make<ContextMenuItem>(name));
    }
    nlohmann::json names() const {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& item : items_) list.push_back(utf8(item->name().c_str()));
        return list;
    }

    HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) override {
        if (!value) return E_POINTER;
        *value = static_cast<UINT32>(items_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** value) override {
        if (index >= items_.size()) return E_INVALIDARG;
        // Hands out a further reference, so an item the caller got here outlives its removal from
        // the list.
        return items_[index].give(value);
    }
    HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
        if (index >= items_.size()) return E_INVALIDARG;
        // Later items move down by one: removing index 1 of three puts the old index 2 at 1. A
        // host removing several items in a loop should go from the end.
        items_.erase(items_.begin() + index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InsertValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem* value) override {
        // An index equal to the count appends: with three items 3 is accepted and 4 is refused.
        if (index > items_.size() || !value) return E_INVALIDARG;
        // Only this runtime's own items are taken.
        items_.insert(items_.begin() + index, Ref<ContextMenuItem>(static_cast<ContextMenuItem*>(value)));
        return S_OK;
    }

private:
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2ContextMenuItemCollection);
    }
    std::vector<Ref<ContextMenuItem>> items_;
};

class ContextMenuRequestedArgs final : public Object<ICoreWebView2ContextMenuRequestedEventArgs>,
                                       public Deferrable {
public:
    explicit ContextMenuRequestedArgs(const std::vector<std::wstring>& names)
        : items_(make<ContextMenuItems>(names)) {}
    nlohmann::json outcome() const { return {{"items", items_->names()}, {"handled", handled_}}; }

    HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** value) override {
        // The collection itself is handed out, not a copy, which is how a handler's removals and
        // insertions reach outcome().
        return items_.give(value);
    }
    HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget**) override {
        record({{"call", "get_ContextMenuTarget"}, {"unsupported", true}});
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Location(POINT* value) override {
        if (!value) return E_POINTER;
        *value = POINT{};
        return S_OK;
    }
    // The choice is dropped, and the getter below answers -1 whatever was put.
    HRESULT STDMETHODCALLTYPE put_SelectedCommandId(INT32) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_SelectedCommandId(INT32* value) override {
        if (!value) return E_POINTER;
        *value = -1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled_ = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return give_bool(handled_, value); }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        return defer(this, deferral);
    }

private:
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2ContextMenuRequestedEventArgs);
    }
    Ref<ContextMenuItems> items_;
    bool handled_ = false;
};

}  // namespace standin
