/*
 * Holds the state behind the COM objects that pass between the runtime and the host's event
 * handlers. The interface methods are the host's side; plain accessors such as cancelled, deferred
 * and response let the runtime read what a handler decided. A request or response makes its header
 * object once and hands out that same object, so edits made through it are seen later. For events
 * that can be put off, GetDeferral marks the arguments as deferred and returns a Deferral, whose
 * Complete runs the callback set with when_complete. The fields have no lock of their own here, so
 * calls on one object must not overlap.
 */
#pragma once

// The stand-in's runtime objects, each implementing an interface of the SDK's
// WebView2.h: requests and responses with their headers, deferrals and event
// arguments. The environment, controller and web view are in standin.cpp.

#include <shlwapi.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime.h"

namespace standin {

// HTTP headers in order, names compared without regard to case.
class HeaderList {
public:
    // "Name: value" lines separated by CR LF (or LF).
    static HeaderList parse(const std::wstring& text);
    // Gives a copy of the first matching value in list order, or nullopt when the name is absent;
    // an empty value still counts as found.
    std::optional<std::wstring> find(const std::wstring& name) const;
    void set(const std::wstring& name, const std::wstring& value);
    // Adds without looking for the name, so a header such as Set-Cookie can appear several times.
    void append(const std::wstring& name, const std::wstring& value) { entries_.emplace_back(name, value); }
    void remove(const std::wstring& name);
    nlohmann::json to_json() const;

private:
    // A vector instead of a map: it keeps the order of insertion and allows repeated names.
    std::vector<std::pair<std::wstring, std::wstring>> entries_;
};

// Simplified: GetHeaders and GetIterator (the iterators) are not implemented.
class RequestHeaders final : public Object<ICoreWebView2HttpRequestHeaders> {
public:
    explicit RequestHeaders(HeaderList headers) : headers_(std::move(headers)) {}
    // A view of the live list, not a snapshot: it reflects later SetHeader and RemoveHeader calls
    // and must not outlive this object.
    const HeaderList& list() const { return headers_; }

    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
    HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override {
        return E_NOTIMPL;
    }

private:
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2HttpRequestHeaders);
    }
    HeaderList headers_;
};

// Unlike the request's headers, these can only grow through the interface: AppendHeader adds
// beside an existing entry of the same name, and GetHeader then still returns the earlier one.
class ResponseHeaders final : public Object<ICoreWebView2HttpResponseHeaders> {
public:
    explicit ResponseHeaders(HeaderList headers) : headers_(std::move(headers)) {}
    const HeaderList& list() const { return headers_; }

    HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
    HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override {
        return E_NOTIMPL;
    }

private:
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2HttpResponseHeaders);
    }
    HeaderList headers_;
};

// A request whose URI, method and body can be replaced by the host. The setters for URI and method
// refuse null with E_INVALIDARG and leave the old value in place.
class Request final : public Object<ICoreWebView2WebResourceRequest> {
public:
    // Takes no body: content_ starts out null and stays so until put_Content.
    Request(std::wstring uri, std::wstring method, HeaderList headers)
        : uri_(std::move(uri)),
          method_(std::move(method)),
          headers_(make<RequestHeaders>(std::move(headers))) {}

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_string(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give_string(method_, method); }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override;
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return content_.give(content); }
    // Replaces the held stream and accepts null, which leaves the request without a body.
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
        content_ = Ref<IStream>(content);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
        return headers_.give(headers);
    }

private:
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2WebResourceRequest);
    }
    std::wstring uri_;
    std::wstring method_;
    Ref<IStream> content_;
    // Created in the constructor and never replaced, so it is there for the object's whole life
    // and header edits by one handler are visible to whoever asks next.
    Ref<RequestHeaders> headers_;
};

// A response as the host builds or edits it. The stream is kept as given and its bytes are read
// only in to_json, so what is written to it before then still counts.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
public:
    // A null content is allowed and reads as an empty body in to_json. The status is stored as it
    // comes, with no range check.
    Response(IStream* content, int status, std::wstring reason, HeaderList headers)
        : content_(content),
          status_(status),
          reason_(std::move(reason)),
          headers_(make<ResponseHeaders>(std::move(headers))) {}

    // What the page receives: status, reason, headers, the content's bytes in hex.
    nlohmann::json to_json() const;

    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return content_.give(content); }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
        content_ = Ref<IStream>(content);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
        return headers_.give(headers);
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        if (!status) return E_POINTER;
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
        status_ = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
        return give_string(reason_, reason);
    }
    // Null becomes an empty phrase, because a std::wstring can't be assigned from a null pointer.
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
        reason_ = reason ? reason : L"";
        return S_OK;
    }
    int status() const { return status_; }

private:
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2WebResourceResponse);
    }
    Ref<IStream> content_;
    int status_;
    std::wstring reason_;
    Ref<ResponseHeaders> headers_;
};

// Completed once; what waited on it runs then (on the loop, as the host calls
// Complete there).
class Deferral final : public Object<ICoreWebView2Deferral> {
public:
    explicit Deferral(std::function<void()> on_complete) : on_complete_(std::move(on_complete)) {}
    // A second call finds the callback gone and returns ERROR_INVALID_STATE, as does the first
    // call on a deferral built with an empty callback. Releasing the deferral without calling this
    // never runs the callback.
    HRESULT STDMETHODCALLTYPE Complete() override {
        if (!on_complete_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // The member is emptied before the callback runs, so a Complete call made from inside it
        // is refused instead of running it again. Whatever the callback captured is let go when
        // this statement ends.
        std::exchange(on_complete_, nullptr)();
        return S_OK;
    }

private:
    bool implements(REFIID iid) const override { return ::IsEqualIID(iid, IID_ICoreWebView2Deferral); }
    std::function<void()> on_complete_;
};

// Simplified: no request headers (get_RequestHeaders is not implemented), no
// frame ancestors.
class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs3> {
public:
    // The id is what lets a host match this event with its NavigationCompletedArgs, so the caller
    // has to pass the same number to both.
    NavigationStartingArgs(std::wstring uri, bool user_initiated, bool redirected, UINT64 id,
                           COREWEBVIEW2_NAVIGATION_KIND kind)
        : uri_(std::move(uri)),
          user_initiated_(user_initiated),
          redirected_(redirected),
          id_(id),
          kind_(kind) {}
    // Meaningful once the handlers have run. The last put_Cancel wins, so a later handler can undo
    // an earlier one's cancellation by passing FALSE.
    bool cancelled() const { return cancel_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_string(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        return give(user_initiated_, value);
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return give(redirected_, value); }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return give(cancel_, value); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        // Anything but zero counts as true, so a BOOL of 2 cancels as well.
        cancel_ = cancel != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AdditionalAllowedFrameAncestors(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AdditionalAllowedFrameAncestors(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* kind) override {
        if (!kind) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }

private:
    static HRESULT give(bool value, BOOL* out) {
        if (!out) return E_POINTER;
        *out = value ? TRUE : FALSE;
        return S_OK;
    }
    // The third version of the interface derives from the second and that from the first, so the
    // one object can answer to all three ids.
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2NavigationStartingEventArgs) ||
               ::IsEqualIID(iid, IID_ICoreWebView2NavigationStartingEventArgs2) ||
               ::IsEqualIID(iid, IID_ICoreWebView2NavigationStartingEventArgs3);
    }
    std::wstring uri_;
    bool user_initiated_;
    bool redirected_;
    UINT64 id_;
    COREWEBVIEW2_NAVIGATION_KIND kind_;
    bool cancel_ = false;
};

// The outcome of a navigation, fixed at construction. Success and error status are stored
// separately and not checked against each other, so the caller must pass a pair that agrees.
class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
public:
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
        : success_(success), status_(status), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = success_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
        if (!value) return E_POINTER;
        *value = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }

private:
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2NavigationCompletedEventArgs);
    }
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    UINT64 id_;
};

// Simplified: no window features (get_WindowFeatures is not implemented).
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    NewWindowArgs(std::wstring uri, bool user_initiated)
        : uri_(std::move(uri)), user_initiated_(user_initiated) {}
    bool handled() const { return handled_; }
    // Tells whether the host supplied a web view of its own. This is independent of handled():
    // put_NewWindow doesn't set that flag, so both have to be looked at.
    bool new_window_given() const { return static_cast<bool>(new_window_); }
    bool deferred() const { return deferred_; }
    // Replaces an earlier callback. It is run only by Complete on the deferral, so it is of use
    // only when deferred() is true.
    void when_complete(std::function<void()> done) { on_complete_ = std::move(done); }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_string(uri_, uri); }
    // Holds a reference to the host's web view for as long as these arguments live; passing null
    // withdraws one given before.
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        new_window_ = Ref<ICoreWebView2>(window);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
        return new_window_.give(window);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        if (!handled) return E_POINTER;
        *handled = handled_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = user_initiated_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }

private:
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2NewWindowRequestedEventArgs);
    }
    std::wstring uri_;
    bool user_initiated_;
    bool handled_ = false;
    // Set by GetDeferral and never cleared, so it still reads true after completion and a second
    // GetDeferral fails with ERROR_INVALID_STATE.
    bool deferred_ = false;
    Ref<ICoreWebView2> new_window_;
    // Taken out of the member before it runs. That also breaks the reference cycle that arises if
    // the callback holds these arguments.
    std::function<void()> on_complete_;
};

// Carries one intercepted request to the host and its answer back. The runtime reads response()
// after the handlers return or, if deferred() is true, once the deferral has completed.
class ResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    ResourceRequestedArgs(Ref<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : request_(std::move(request)), context_(context) {}
    // A borrowed pointer, valid while these arguments live and the response isn't replaced. It is
    // null if no handler has set a response or asked for one.
    Response* response() const { return response_.get(); }
    bool deferred() const { return deferred_; }
    void when_complete(std::function<void()> done) { on_complete_ = std::move(done); }

    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        return request_.give(request);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        if (!context) return E_POINTER;
        *context = context_;
        return S_OK;
    }

private:
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2WebResourceRequestedEventArgs);
    }
    Ref<Request> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
    // Typed as the concrete class, not the interface, so that the runtime can reach to_json and
    // status(); put_Response casts down for this reason.
    Ref<Response> response_;
    bool deferred_ = false;
    std::function<void()> on_complete_;
};

// One message from a page, kept as JSON text and decoded only when asked for as a string. For a
// stored "hi", quotes included, get_WebMessageAsJson gives the text with its quotes and
// TryGetWebMessageAsString gives the two letters alone.
class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    // The json must already be serialized: a bare word without quotes isn't valid JSON and would
    // make TryGetWebMessageAsString fail.
    WebMessageArgs(std::wstring source, std::wstring json)
        : source_(std::move(source)), json_(std::move(json)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give_string(source_, source); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return give_string(json_, json); }
    // The message when it is a string; E_INVALIDARG otherwise, as documented.
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override;

private:
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2WebMessageReceivedEventArgs);
    }
    std::wstring source_;
    std::wstring json_;
};

// Answers only for the first version of this interface, which carries the kind of failure and no
// further detail such as an exit code.
class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        if (!kind) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }

private:
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2ProcessFailedEventArgs);
    }
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

}  // namespace standin
