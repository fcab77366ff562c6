/*
 * Keeps the host's settings as plain values that can be read back, and journals the writes. One
 * macro produces the getter, setter and field of a yes-or-no setting, so these behave alike; the
 * user agent is text and is written out by hand. Nothing here checks the thread or whether the web
 * view is closed.
 */
#pragma once

// The web view's Settings (ICoreWebView2Settings to ICoreWebView2Settings6):
// each property keeps the runtime's documented default, and every put is
// journalled as {"call": "put_<Name>", "value": ...}. Simplified: a setting
// changes nothing else in the stand-in (no page runs).

#include "runtime.h"

namespace standin {

// `name` is pasted into the method names and the field, and also becomes the journal's text. The
// expansion opens a private section for the field and ends in a public one, so the next use starts
// public again. A put is recorded even when the value does not change, and any nonzero BOOL is
// stored as true.
#define STANDIN_BOOL_SETTING(name, initial)                      \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override { \
        if (!value) return E_POINTER;                            \
        *value = name##_ ? TRUE : FALSE;                         \
        return S_OK;                                             \
    }                                                            \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {  \
        name##_ = value != FALSE;                                \
        record({{"call", "put_" #name}, {"value", name##_}});    \
        return S_OK;                                             \
    }                                                            \
                                                                 \
private:                                                         \
    bool name##_ = initial;                                      \
                                                                 \
public:

class Settings final : public Object<ICoreWebView2Settings6> {
public:
    STANDIN_BOOL_SETTING(IsScriptEnabled, true)
    STANDIN_BOOL_SETTING(IsWebMessageEnabled, true)
    STANDIN_BOOL_SETTING(AreDefaultScriptDialogsEnabled, true)
    STANDIN_BOOL_SETTING(IsStatusBarEnabled, true)
    STANDIN_BOOL_SETTING(AreDevToolsEnabled, true)
    STANDIN_BOOL_SETTING(AreDefaultContextMenusEnabled, true)
    STANDIN_BOOL_SETTING(AreHostObjectsAllowed, true)
    STANDIN_BOOL_SETTING(IsZoomControlEnabled, true)
    STANDIN_BOOL_SETTING(IsBuiltInErrorPageEnabled, true)
    STANDIN_BOOL_SETTING(AreBrowserAcceleratorKeysEnabled, true)
    STANDIN_BOOL_SETTING(IsPasswordAutosaveEnabled, false)
    STANDIN_BOOL_SETTING(IsGeneralAutofillEnabled, true)
    STANDIN_BOOL_SETTING(IsPinchZoomEnabled, true)
    STANDIN_BOOL_SETTING(IsSwipeNavigationEnabled, true)

    HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
        return give_string(user_agent_, value);
    }
    HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
        // Null is taken as an empty string, not refused, and is journalled as "". The default
        // below is not restored.
        user_agent_ = value ? value : L"";
        record({{"call", "put_UserAgent"}, {"value", utf8(user_agent_.c_str())}});
        return S_OK;
    }

private:
    bool implements(REFIID iid) const override {
        // Lists the base interface and its later versions, so a host can query for whichever one
        // it needs; they resolve to the same object.
        return ::IsEqualIID(iid, IID_ICoreWebView2Settings) ||
               ::IsEqualIID(iid, IID_ICoreWebView2Settings2) ||
               ::IsEqualIID(iid, IID_ICoreWebView2Settings3) ||
               ::IsEqualIID(iid, IID_ICoreWebView2Settings4) ||
               ::IsEqualIID(iid, IID_ICoreWebView2Settings5) || ::IsEqualIID(iid, IID_ICoreWebView2Settings6);
    }
    std::wstring user_agent_ = L"Mozilla/5.0 (stand-in)";
};

#undef STANDIN_BOOL_SETTING

}  // namespace standin
