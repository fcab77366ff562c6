// A stand-in for the WebView2 runtime, for tests only: built as
// WebView2Loader.dll, it exports the environment factory the host loads and
// implements, from the SDK's WebView2.h, the environment, controller and web view
// the host drives, with the event arguments, requests, responses and deferrals of
// the events it handles. It shows nothing: it records every call in its journal
// and lets the test raise what a page or a user would cause (standin.h).
//
// As the real runtime, it completes creation and raises the events of a
// navigation asynchronously, from the message loop of the thread that made the
// environment, and refuses calls from any other thread (RPC_E_WRONG_THREAD);
// the environment is made only in a single-threaded COM apartment
// (CO_E_NOTINITIALIZED without COM, RPC_E_CHANGED_MODE in a multithreaded one),
// and a controller whose parent window is destroyed while it is being made
// completes with E_ABORT before DestroyWindow returns.
// A navigation raises NavigationStarting; a cancelled one completes with
// COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED; otherwise a request matching a
// filter of the host raises WebResourceRequested (context Document), the
// document becomes the Source, enters the history and NavigationCompleted
// follows. Filters match their * and ? against the request's URI normalised
// (scheme and host in lower case, "/" for an empty path) and without its
// fragment, and the host's handler gets that URI; a response's content is read
// on another thread after the handler (or its deferral) returns. The history
// goes back and forward (GoBack, CanGoBack; a user's back button raises a
// user-initiated navigation); the same address again is a reload, not a new
// entry. When the browser process exits, the web view and its controller are
// Closed (their methods fail with ERROR_INVALID_STATE) and ProcessFailed and
// the environment's BrowserProcessExited are raised, in either order (the test
// picks it). A render process that exits leaves an error page as the Source; a
// hung one raises RENDER_PROCESS_UNRESPONSIVE every interval until a new
// document commits. put_IsVisible is journalled with its window's state.
// Where it simplifies:
//  - no page runs: no HTML is read, no subresource is requested and no script
//    runs (ExecuteScript completes with "null"; added scripts are only
//    recorded); ContentLoading, SourceChanged, HistoryChanged and
//    DOMContentLoaded are never raised;
//  - a request without a response from the host "goes to the network", which
//    here succeeds without content; a deferred document request commits at once;
//  - a failed process raises ProcessFailed (and BrowserProcessExited) only:
//    nothing restarts, a hang ends with the next document committed (as if
//    the runtime replaced the hung process), and the error page is only a
//    Source, without navigation events; the closed objects' failure code is
//    ERROR_INVALID_STATE throughout;
//  - the content read on another thread is read at once, and that thread
//    joined, before the request's outcome is journalled;
//  - URI normalisation is the little above (no punycode, no percent-encoding,
//    no default ports removed), and filters need no escapes;
//  - settings are only recorded (settings.h); a download writes nothing and has
//    no DownloadOperation; a context menu has only named items (no target,
//    location, icons or submenus); the events of a permission, a download and a
//    context menu are raised only when a test asks (standin.h), and the
//    runtime's own prompts, download flyout and menu are never shown;
//  - header iterators, window features, request headers of
//    NavigationStarting and everything the host does not use answer E_NOTIMPL
//    and are journalled as "unsupported".

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <memory>
#include <thread>

#include "objects.h"
#include "policy_events.h"
#include "settings.h"
// After windows.h (objects.h).
#include <commctrl.h>

#define ZELD_STANDIN_BUILDING
#include "standin.h"

namespace standin {
namespace {

// Two statements, so it has to stand in a braced body that returns HRESULT; the semicolon after
// the use ends the second one. Out parameters are not touched, so a caller must look at the result
// first.
#define STANDIN_UNSUPPORTED(name)                    \
    record({{"call", name}, {"unsupported", true}}); \
    return E_NOTIMPL

// Returns from the method that uses it, so it comes before anything reads or changes state.
// on_bound_thread has already journalled the refusal under `name`.
#define STANDIN_ON_LOOP_THREAD(name) \
    if (!on_bound_thread(name)) return RPC_E_WRONG_THREAD

// How the next environments and controllers come into being: which step fails, with what result
// and how often, and which completions are kept back. The factory, the controller creation and the
// exported functions for tests share this one object.
struct Creation {
    int fail_step = kStandInNoFailure;
    HRESULT fail_result = S_OK;
    int fail_count = -1;  // creations left to fail; -1: all
    int hold = 0;         // kStandInHold* bits
    // Completions kept back, in the order they were made, until standin_hold_creation(0) passes
    // them to the loop. They own what they captured, such as handlers and environments, until
    // then.
    std::vector<std::function<void()>> held;
    // Also set by standin_fail_creations, so what a test asks for directly is not overwritten by
    // the environment variable.
    bool configured_from_environment = false;
};

Creation& creation() {
    static Creation* the_creation = new Creation;
    return *the_creation;
}

// ZELD_STANDIN_FAIL=<step>:<HRESULT in hex>, read once.
void configure_from_environment() {
    Creation& c = creation();
    // The first call goes on and later ones return here, so changing the variable once the process
    // has made an environment has no effect.
    if (std::exchange(c.configured_from_environment, true)) return;
    const char* value = std::getenv("ZELD_STANDIN_FAIL");
    if (!value || !*value) return;
    const std::string text = value;
    // "controller:80004005" splits into the step "controller" and the result 0x80004005. Without a
    // colon the whole text is the step and the result is E_FAIL.
    const auto colon = text.find(':');
    const std::string step = text.substr(0, colon);
    const HRESULT result = colon == std::string::npos
                               ? E_FAIL
                               : static_cast<HRESULT>(std::strtoul(text.c_str() + colon + 1, nullptr, 16));
    // A step that is none of these three names leaves fail_step as it was, so nothing fails. The
    // count keeps its default of -1, so a step that is named fails until a test changes it.
    if (step == "environment-call") c.fail_step = kStandInFailEnvironmentCall;
    if (step == "environment") c.fail_step = kStandInFailEnvironmentCompletion;
    if (step == "controller") c.fail_step = kStandInFailController;
    c.fail_result = result;
}

// Whether the next creation fails at `step` (counting it down).
bool creation_fails_at(int step) {
    Creation& c = creation();
    // Asking about a step other than the chosen one uses up nothing. With a count of 2, two
    // creations fail and the third succeeds, because the count has reached 0; -1 is never counted
    // down.
    if (c.fail_step != step || c.fail_count == 0) return false;
    if (c.fail_count > 0) --c.fail_count;
    return true;
}

// A filter's URI pattern, where * stands for any run of characters and ? for
// exactly one.
bool matches(const wchar_t* pattern, const wchar_t* text) {
    // The pattern has to cover the whole text: "app" does not match "apple", but "app*" does.
    if (*pattern == L'\0') return *text == L'\0';
    // Tries the star as an empty run first, then lets it take one more character and asks again.
    // For "a*c" against "abc", the empty run leaves c against b and fails; after taking b, c meets
    // c and both strings end.
    if (*pattern == L'*') return matches(pattern + 1, text) || (*text != L'\0' && matches(pattern, text + 1));
    if (*pattern == L'?') return *text != L'\0' && matches(pattern + 1, text + 1);
    // Compared exactly, case included, so the text should have gone through normalised_uri before.
    return *text != L'\0' && *pattern == *text && matches(pattern + 1, text + 1);
}

// A request's URI as filters see it: without its fragment, scheme and host in
// lower case, and "/" for an empty path.
std::wstring normalised_uri(std::wstring uri) {
    uri = uri.substr(0, uri.find(L'#'));
    const auto authority = uri.find(L"://");
    // An address without "://", such as about:blank, has no host to normalise and comes back with
    // its case unchanged.
    if (authority == std::wstring::npos) return uri;
    auto path = uri.find_first_of(L"/?", authority + 3);
    if (path == std::wstring::npos) {
        // The slash is appended, so its index is the new last one; `path` must point at it for the
        // lower-casing below to cover the whole host.
        uri += L'/';
        path = uri.size() - 1;
    } else if (uri[path] == L'?') {
        uri.insert(path, L"/");
    }
    // Stops before the path, because the path and the query keep their case: "Q=A" in the example
    // stays as it is.
    for (std::size_t i = 0; i < path; ++i) uri[i] = static_cast<wchar_t>(std::towlower(uri[i]));
    return uri;
}

// The error page a render process's exit leaves.
constexpr wchar_t kErrorPage[] = L"chrome-error://chromewebdata/";
// The timer of a hanging page.
constexpr UINT_PTR kHangTimer = 1;

// An absolute URI: a scheme, then a colon.
bool is_absolute_uri(const std::wstring& uri) {
    const auto colon = uri.find(L':');
    // A missing colon gives no scheme, and a colon at 0 gives an empty one; both are refused.
    if (colon == std::wstring::npos || colon == 0) return false;
    // The first character outside the scheme's alphabet must be the first colon itself. "app:x"
    // passes; "my app:x" stops at the space, index 2, while the colon is at 6, and "1a:x" fails on
    // its first character.
    return std::iswalpha(uri[0]) &&
           uri.find_first_not_of(L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
               colon;
}

class WebView;
// Not an owner: the constructor of a WebView sets it and the destructor clears it. The exported
// functions act on this one view, so with several alive a test reaches the last one made. When
// that one goes the pointer becomes null and does not fall back to an older view.
WebView* newest_web_view = nullptr;

// Fixed answers: the exit is reported as a failure, and the process id is this process's own,
// since no separate browser process exists here.
class BrowserProcessExitedArgs final : public Object<ICoreWebView2BrowserProcessExitedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE
    get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
        if (!kind) return E_POINTER;
        *kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override {
        if (!id) return E_POINTER;
        *id = ::GetCurrentProcessId();
        return S_OK;
    }

private:
    bool implements(REFIID iid) const override {
        return ::IsEqualIID(iid, IID_ICoreWebView2BrowserProcessExitedEventArgs);
    }
};

// What the host gets from the factory and makes controllers and responses with. Each web view
// holds a reference to its environment, so the environment outlives its views and can still report
// the browser's exit after they are closed.
class Environment final : public Object<ICoreWebView2Environment5> {
public:
    // Its browser process has exited and released the profile.
    void browser_process_exited() {
        // The number of handlers is taken just before raising, so a test can see whether the host
        // was still listening at that moment.
        record({{"event", "BrowserProcessExited"}, {"handlers", browser_process_exited_.size()}});
        // The temporary reference lasts until raise returns, so the args stay alive while the
        // handlers run; a handler that wants them longer must take a reference of its own.
        browser_process_exited_.raise(this, make<BrowserProcessExitedArgs>().get());
    }

    HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        record({{"call", "add_BrowserProcessExited"}});
        return browser_process_exited_.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
        record({{"call", "remove_BrowserProcessExited"}});
        return browser_process_exited_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR,
                                                       ICoreWebView2WebResourceRequest**) override {
        STANDIN_UNSUPPORTED("CreateWebResourceRequest");
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(
        HWND, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*) override {
        STANDIN_UNSUPPORTED("CreateCoreWebView2CompositionController");
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**) override {
        STANDIN_UNSUPPORTED("CreateCoreWebView2PointerInfo");
    }
    HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND, IUnknown**) override {
        STANDIN_UNSUPPORTED("GetAutomationProviderForWindow");
    }

    // Only declared here, as its body needs Controller and PendingController, which come later and
    // need this class themselves.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override {
        STANDIN_ON_LOOP_THREAD("CreateWebResourceResponse");
        if (!response) return E_POINTER;
        // Null for the reason or the headers is taken as an empty string, so a host may leave
        // either out.
        return make<Response>(content, status, reason ? reason : L"",
                              HeaderList::parse(headers ? headers : L""))
            .give(response);
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        return give_string(L"0.0.0.0 stand-in", version);
    }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
        ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_NewBrowserVersionAvailable");
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_NewBrowserVersionAvailable");
    }

private:
    bool implements(REFIID iid) const override {
        // Names the versions from the base up to 5, so QueryInterface succeeds for any of them and
        // hands out this one object.
        return ::IsEqualIID(iid, IID_ICoreWebView2Environment) ||
               ::IsEqualIID(iid, IID_ICoreWebView2Environment2) ||
               ::IsEqualIID(iid, IID_ICoreWebView2Environment3) ||
               ::IsEqualIID(iid, IID_ICoreWebView2Environment4) ||
               ::IsEqualIID(iid, IID_ICoreWebView2Environment5);
    }
    Event<ICoreWebView2BrowserProcessExitedEventHandler> browser_process_exited_;
};

// Needs a `closed_` member and a method returning HRESULT. It is used after the thread check, so a
// call from a wrong thread reports the thread and not the closed state.
#define STANDIN_OPEN(name)                              \
    if (closed_) {                                      \
        record({{"call", name}, {"closed", true}});     \
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); \
    }

// Has two sides. The host calls the ICoreWebView2 methods, where navigations and script
// completions are queued on the loop and the call returns first. The exported functions call the
// public int methods, which act as the page or the user, raise events at once and answer -1 when
// the view is closed. Both share the source, the history, the filters and the event lists.
class WebView final : public Object<ICoreWebView2_11> {
public:
    // The latest view made becomes the one the exported functions drive.
    explicit WebView(Ref<Environment> environment) : environment_(std::move(environment)) {
        newest_web_view = this;
    }
    ~WebView() override {
        // An older view must not clear the pointer when a newer one has taken it over.
        if (newest_web_view == this) newest_web_view = nullptr;
    }

    Environment* environment() const { return environment_.get(); }

    bool closed() const { return closed_; }
    const std::wstring& source() const { return source_; }

    // The controller closed: its handlers are released and nothing is raised any more.
    void close() {
        // May run twice, once when the browser exits and again from the controller's Close; the
        // second time finds nothing left to stop or clear.
        closed_ = true;
        // Also drops the repeating function, which holds a reference to this view and would
        // otherwise keep it alive.
        if (hanging_) stop_repeating(kHangTimer);
        hanging_ = false;
        // Dropping the lists releases the host's handlers, which may themselves hold references
        // back to this view.
        navigation_starting_.clear();
        navigation_completed_.clear();
        new_window_requested_.clear();
        web_resource_requested_.clear();
        web_message_received_.clear();
        process_failed_.clear();
        permission_requested_.clear();
        download_starting_.clear();
        context_menu_requested_.clear();
    }

    // A download the page starts (see standin_page_downloads); 1 when deferred.
    int download(const std::wstring& uri, const std::wstring& result_file_path) {
        if (closed_) return -1;
        const auto args = make<DownloadStartingArgs>(result_file_path);
        // Handlers run inside this call, so after it the args either hold the final answer or are
        // marked as deferred.
        download_starting_.raise(this, args.get());
        // Reads the args when called, not when made, so the same function serves both the
        // immediate and the deferred journal entry. It owns the args, which keeps them alive until
        // the deferral completes.
        const auto outcome = [args, uri] {
            nlohmann::json entry{{"event", "DownloadStarting"}, {"uri", utf8(uri.c_str())}};
            // Merges the path, cancel and handled values into the entry beside the event and its
            // address.
            entry.update(args->outcome());
            return entry;
        };
        if (args->deferred()) {
            // Nothing is journalled until the host completes the deferral; the entry then carries
            // "deferred" as true, so a test can tell the two ways apart.
            args->when_complete([outcome] {
                auto entry = outcome();
                entry["deferred"] = true;
                record(entry);
            });
            return 1;
        }
        record(outcome());
        return 0;
    }

    // A permission the page asks for; the state the host set (or -3 when deferred).
    int request_permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::wstring& uri, bool user_initiated) {
        if (closed_) return -1;
        const auto args = make<PermissionRequestedArgs>(uri, kind, user_initiated);
        permission_requested_.raise(this, args.get());
        const auto outcome = [args, kind] {
            return nlohmann::json{{"event", "PermissionRequested"},
                                  {"kind", static_cast<int>(kind)},
                                  {"state", static_cast<int>(args->state())}};
        };
        // The state is not settled yet, so the answer is -3, a value outside the enumeration's
        // states of 0 to 2. The journal gets the state the host has set by the time the deferral
        // completes.
        if (args->deferred()) {
            args->when_complete([outcome] { record(outcome()); });
            return -3;
        }
        record(outcome());
        // Returns what the handler set, or 0 (DEFAULT) when none did.
        return static_cast<int>(args->state());
    }

    // A context menu with the items `names`; the number of items left.
    int open_context_menu(const std::vector<std::wstring>& names) {
        if (closed_) return -1;
        const auto args = make<ContextMenuRequestedArgs>(names);
        // The handlers edit the collection inside the args, and the count below is taken from what
        // they left. With "back", "-", "copy" and a host that removes index 1, the entry lists
        // "back" and "copy" and the result is 2.
        context_menu_requested_.raise(this, args.get());
        nlohmann::json entry{{"event", "ContextMenuRequested"}};
        entry.update(args->outcome());
        record(entry);
        return static_cast<int>(entry["items"].size());
    }

    // A top-level navigation (see the file's comment) of `kind`; a step of
    // `history_step` entries through the history when not 0. 1 when cancelled.
    int navigate_top(const std::wstring& uri, bool user_initiated,
                     COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT,
                     int history_step = 0) {
        if (closed_) return -1;
        // Counts from 1 for a view. NavigationStarting and NavigationCompleted carry the same id,
        // which is how a host pairs them when navigations overlap.
        const UINT64 id = ++last_navigation_id_;
        const auto args = make<NavigationStartingArgs>(uri, user_initiated, false, id, kind);
        navigation_starting_.raise(this, args.get());
        // Read once the handlers have returned, so the journal and the branch below use the same
        // answer.
        const bool cancelled = args->cancelled();
        record({{"event", "NavigationStarting"},
                {"uri", utf8(uri.c_str())},
                {"user_initiated", user_initiated},
                {"kind", static_cast<int>(kind)},
                {"id", id},
                {"cancelled", cancelled}});
        // A cancelled navigation makes no request and leaves the source, the history and a running
        // hang as they were. Its completion is still reported, from the loop.
        if (cancelled) {
            complete_navigation(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            return 1;
        }
        // Gives the host's status code, 0 when the host gave no response or deferred it, and -2
        // when no filter matched and the host was not asked.
        const int status = request(L"GET", uri, L"", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
        // The address is kept as the caller gave it, fragment and case included; only filters and
        // request handlers see the normalised form.
        source_ = uri;
        // Runs whatever the status: a document answered with 404 still becomes the source and
        // enters the history.
        commit_to_history(uri, history_step);
        history_step = 0;
        // The new document replaces the one that hung, so the repeated UNRESPONSIVE events end
        // here.
        stop_hanging();
        record({{"event", "document"}, {"uri", utf8(uri.c_str())}, {"status", status}});
        // Codes below 400 succeed, and so do 0 and -2, which stand for a request that went to the
        // network. 200 and 304 succeed; 404 and 500 do not.
        const bool success = status < 400;
        complete_navigation(id, success,
                            success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                    : COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE);
        // Returned before NavigationCompleted is raised: that event is only queued, so a test must
        // let the loop run to see it.
        return 0;
    }

    // A request of the page (see standin_page_requests).
    int request(const std::wstring& method, const std::wstring& uri, const std::wstring& headers,
                COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
        if (closed_) return -1;
        // The host is asked only about what its filters cover. Without a match nothing is raised
        // or journalled.
        if (!filtered(normalised_uri(uri), context)) return -2;
        // The handler gets the normalised address, while the entry below records the one given. A
        // fragment therefore shows in the journal though the host never saw it.
        const auto args = make<ResourceRequestedArgs>(
            make<Request>(normalised_uri(uri), method, HeaderList::parse(headers)), context);
        web_resource_requested_.raise(this, args.get());
        nlohmann::json entry{{"event", "WebResourceRequested"},
                             {"method", utf8(method.c_str())},
                             {"uri", utf8(uri.c_str())},
                             {"context", static_cast<int>(context)}};
        // A deferred request is journalled twice: now, marked as deferred, and again on completion
        // with the response and "completed" added.
        if (args->deferred()) {
            entry["deferred"] = true;
            record(entry);
            // `entry` is copied into the callback, which has to be mutable to add to its copy.
            // Holding the args keeps the host's response reachable until then.
            args->when_complete([args, entry]() mutable {
                entry["response"] = response_read_elsewhere(args->response());
                entry["completed"] = true;
                record(entry);
            });
            // The caller does not wait for the deferral: 0 counts as a success, so a navigation
            // commits its document straight away.
            return 0;
        }
        entry["response"] = response_read_elsewhere(args->response());
        record(entry);
        // 0 means the handlers gave no response, and the entry's "response" is then JSON null.
        return args->response() ? args->response()->status() : 0;
    }

    int open_window(const std::wstring& uri, bool user_initiated) {
        if (closed_) return -1;
        const auto args = make<NewWindowArgs>(uri, user_initiated);
        new_window_requested_.raise(this, args.get());
        // Takes the host's answer at the time it is called, directly or from the completed
        // deferral. No window is opened here; the entry only says whether the host handled the
        // request and whether it supplied a window.
        const auto outcome = [args, uri] {
            return nlohmann::json{{"event", "NewWindowRequested"},
                                  {"uri", utf8(uri.c_str())},
                                  {"handled", args->handled()},
                                  {"new_window", args->new_window_given()}};
        };
        if (args->deferred()) {
            args->when_complete([outcome] { record(outcome()); });
            return 0;
        }
        record(outcome());
        // 1 when the host handled the request, 0 when it did not; a deferred request has already
        // returned 0 above, so the journal is what tells these apart.
        return args->handled() ? 1 : 0;
    }

    int post_message(const std::wstring& source, const std::wstring& json) {
        if (closed_) return -1;
        // Recorded before raising, so this entry stands ahead of anything the host's handler
        // causes in the journal.
        record({{"event", "WebMessageReceived"},
                {"source", utf8(source.c_str())},
                {"json", utf8(json.c_str())}});
        web_message_received_.raise(this, make<WebMessageArgs>(source, json).get());
        return 0;
    }

    int fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        if (closed_) return -1;
        // The browser's exit closes the view, which the other kinds do not, so it takes its own
        // path, with ProcessFailed first and BrowserProcessExited from the loop.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) return browser_exits(false);
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
            // Stops the timer before the failure is raised, so a process that is gone is not
            // reported as unresponsive afterwards.
            stop_hanging();
            // Only the source changes; the history keeps the entry of the lost document. A Reload
            // from here takes the error page's address, since it starts from the source.
            source_ = kErrorPage;
            record({{"event", "error-page"}, {"uri", utf8(kErrorPage)}});
        }
        raise_process_failed(kind);
        return 0;
    }

    // The browser process exits: the web view and its controller are Closed
    // at once; ProcessFailed and BrowserProcessExited follow, the one named
    // first raised now and the other from the loop.
    int browser_exits(bool exited_event_first) {
        if (closed_) return -1;
        // The handlers below may make the host release its last reference, and the queued half
        // runs after this method has returned, so the view is kept by a reference of its own.
        const Ref<WebView> self(this);
        const Ref<Environment> environment = environment_;
        // Copied because close() empties the list, and ProcessFailed still has to reach those
        // handlers. As a copy it also reaches a handler the host removes before the queued raise.
        const auto handlers = process_failed_;
        // Closed before either event goes out, so a host that calls the view from its handler
        // already gets ERROR_INVALID_STATE, in both orders.
        close();
        const auto process_failed = [self, handlers] {
            record({{"event", "ProcessFailed"},
                    {"kind", static_cast<int>(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)}});
            handlers.raise(
                self.get(),
                make<ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED).get());
            // Marks the end of the handlers, so entries between the two records were made while
            // they ran.
            record({{"event", "ProcessFailed-returned"}});
        };
        // One event goes out inside this call and the other from the loop, so the host's message
        // loop runs between them and its own queued work can come first.
        if (exited_event_first) {
            environment->browser_process_exited();
            post(process_failed);
        } else {
            process_failed();
            post([environment] { environment->browser_process_exited(); });
        }
        return 0;
    }

    // The page's script runs without end: UNRESPONSIVE every `interval_ms`
    // until a new document commits (0: it responds again).
    int hang(UINT interval_ms) {
        if (closed_) return -1;
        // Ends a hang already running, so a second call replaces the interval and does not add
        // another timer.
        stop_hanging();
        // Also reached with no hang running, where it does nothing.
        if (interval_ms == 0) return 0;
        hanging_ = true;
        // The timer's function owns the view, so a hanging view stays alive until the hang is
        // stopped or the view is closed.
        const Ref<WebView> self(this);
        // The first event comes after one full interval, not at once.
        repeat(kHangTimer, interval_ms, [self] {
            // Checked on a tick so that nothing is raised for a view that has closed or responds
            // again.
            if (self->closed_ || !self->hanging_) return;
            self->raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
        });
        return 0;
    }

    // The user's back button (or Alt+Left): a user-initiated navigation to the
    // previous entry; -1 when there is none.
    int user_goes_back() {
        // Index 0 is both the first entry and the state of an empty history, so this one test
        // covers the two cases and keeps the subtraction below from wrapping.
        if (closed_ || history_index_ == 0) return -1;
        // With the entries a, b, c and the index at 2, this navigates to b and on commit moves the
        // index to 1; c stays reachable forward. If the host cancels, the index stays at 2. It
        // runs inside the call, unlike GoBack, which is queued.
        return navigate_top(history_[history_index_ - 1], true, COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD,
                            -1);
    }

    // ICoreWebView2

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        STANDIN_ON_LOOP_THREAD("get_Settings");
        return settings_.give(settings);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        STANDIN_ON_LOOP_THREAD("get_Source");
        STANDIN_OPEN("get_Source");
        return give_string(source_, uri);
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        STANDIN_ON_LOOP_THREAD("Navigate");
        STANDIN_OPEN("Navigate");
        // Null is tested first, because building the string for the check needs a real pointer.
        // utf8 turns null into an empty string, so the refusal can still be journalled.
        if (!uri || !is_absolute_uri(uri)) {
            record({{"call", "Navigate"}, {"uri", utf8(uri)}, {"refused", true}});
            return E_INVALIDARG;
        }
        record({{"call", "Navigate"}, {"uri", utf8(uri)}});
        const Ref<WebView> self(this);
        // The address is copied because the caller's pointer need only last for this call, and the
        // reference keeps the view alive until the loop gets there. If the view has closed by
        // then, navigate_top does nothing.
        post([self, target = std::wstring(uri)] { self->navigate_top(target, false); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { STANDIN_UNSUPPORTED("NavigateToString"); }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        // The registration runs before `added`, as its argument, so the result passed through is
        // the one the event list gave.
        return added("NavigationStarting", navigation_starting_.add(handler, token));
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
        return navigation_starting_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*,
                                                 EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_ContentLoading");
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_ContentLoading");
    }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                                                EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_SourceChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_SourceChanged");
    }
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*,
                                                 EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_HistoryChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_HistoryChanged");
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return added("NavigationCompleted", navigation_completed_.add(handler, token));
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
        return navigation_completed_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*,
                                                          EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_FrameNavigationStarting");
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_FrameNavigationStarting");
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*,
                                                           EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_FrameNavigationCompleted");
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_FrameNavigationCompleted");
    }
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                      EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_ScriptDialogOpening");
    }
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_ScriptDialogOpening");
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
        return added("PermissionRequested", permission_requested_.add(handler, token));
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
        return permission_requested_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        return added("ProcessFailed", process_failed_.add(handler, token));
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
        return process_failed_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        STANDIN_ON_LOOP_THREAD("AddScriptToExecuteOnDocumentCreated");
        STANDIN_OPEN("AddScriptToExecuteOnDocumentCreated");
        if (!script) return E_INVALIDARG;
        // Ids are the decimal texts "1", "2" and so on within a view; they are given out whether
        // or not the host passes a handler.
        const std::wstring id = std::to_wstring(++last_script_id_);
        record({{"call", "AddScriptToExecuteOnDocumentCreated"},
                {"script", utf8(script)},
                {"id", utf8(id.c_str())}});
        if (handler) {
            const Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
            // Queued, so the handler never runs inside the call that registered it. The id is
            // copied into the work, since its text has to exist when Invoke reads it.
            post([done, id] { done->Invoke(S_OK, id.c_str()); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
        // Scripts are not stored, so there is nothing to look up: an unknown or null id succeeds
        // as well.
        record({{"call", "RemoveScriptToExecuteOnDocumentCreated"}, {"id", utf8(id)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        STANDIN_ON_LOOP_THREAD("ExecuteScript");
        STANDIN_OPEN("ExecuteScript");
        if (!script) return E_INVALIDARG;
        // The source at the time of the call is recorded, so a test can check which document the
        // host meant the script for.
        record({{"call", "ExecuteScript"}, {"script", utf8(script)}, {"document", utf8(source_.c_str())}});
        if (handler) {
            const Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
            // The result is JSON text, so a script without a value gives the four characters null,
            // not a null pointer.
            post([done] { done->Invoke(S_OK, L"null"); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                             ICoreWebView2CapturePreviewCompletedHandler*) override {
        STANDIN_UNSUPPORTED("CapturePreview");
    }
    // Reloading raises NavigationStarting for the same address, of the kind RELOAD.
    HRESULT STDMETHODCALLTYPE Reload() override {
        STANDIN_ON_LOOP_THREAD("Reload");
        STANDIN_OPEN("Reload");
        record({{"call", "Reload"}, {"document", utf8(source_.c_str())}});
        const Ref<WebView> self(this);
        // The target is the source at the time of the call. When it equals the current history
        // entry, commit_to_history recognises a reload and adds nothing.
        post([self, target = source_] {
            self->navigate_top(target, false, COREWEBVIEW2_NAVIGATION_KIND_RELOAD);
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        STANDIN_ON_LOOP_THREAD("PostWebMessageAsJson");
        STANDIN_OPEN("PostWebMessageAsJson");
        // Parsed with exceptions off, so bad text gives a discarded value instead of throwing.
        // Bare values such as 1 or null are valid JSON and pass; refused text is not journalled.
        if (!json || nlohmann::json::parse(utf8(json), nullptr, false).is_discarded()) return E_INVALIDARG;
        record({{"call", "PostWebMessageAsJson"}, {"json", utf8(json)}, {"document", utf8(source_.c_str())}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        STANDIN_ON_LOOP_THREAD("PostWebMessageAsString");
        if (!text) return E_INVALIDARG;
        record(
            {{"call", "PostWebMessageAsString"}, {"text", utf8(text)}, {"document", utf8(source_.c_str())}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return added("WebMessageReceived", web_message_received_.add(handler, token));
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return web_message_received_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
        LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
        STANDIN_UNSUPPORTED("CallDevToolsProtocolMethod");
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
        // The same id as the environment reports, since both name this process.
        if (!value) return E_POINTER;
        *value = ::GetCurrentProcessId();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override {
        // A closed view fails here and leaves the out value unwritten, so the host must check the
        // result before reading it.
        STANDIN_OPEN("get_CanGoBack");
        if (!value) return E_POINTER;
        *value = history_index_ > 0 ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override {
        STANDIN_OPEN("get_CanGoForward");
        // The test below adds 1 to the index rather than subtracting 1 from the size, which would
        // wrap for an empty history. Three entries with the index at 1 give TRUE, at 2 FALSE.
        if (!value) return E_POINTER;
        *value = history_index_ + 1 < history_.size() ? TRUE : FALSE;
        return S_OK;
    }
    // Nothing happens at either end of the history.
    HRESULT STDMETHODCALLTYPE GoBack() override { return go_in_history("GoBack", -1); }
    HRESULT STDMETHODCALLTYPE GoForward() override { return go_in_history("GoForward", 1); }
    HRESULT STDMETHODCALLTYPE
    GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
        STANDIN_UNSUPPORTED("GetDevToolsProtocolEventReceiver");
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        // Only recorded: navigations already queued on the loop still run.
        record({{"call", "Stop"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return added("NewWindowRequested", new_window_requested_.add(handler, token));
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
        return new_window_requested_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*,
                                                       EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_DocumentTitleChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_DocumentTitleChanged");
    }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override { return give_string(L"", title); }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override {
        STANDIN_UNSUPPORTED("AddHostObjectToScript");
    }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override {
        STANDIN_UNSUPPORTED("RemoveHostObjectFromScript");
    }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { STANDIN_UNSUPPORTED("OpenDevToolsWindow"); }
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_ContainsFullScreenElementChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_ContainsFullScreenElementChanged");
    }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return added("WebResourceRequested", web_resource_requested_.add(handler, token));
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
        return web_resource_requested_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        STANDIN_ON_LOOP_THREAD("AddWebResourceRequestedFilter");
        STANDIN_OPEN("AddWebResourceRequestedFilter");
        if (!uri) return E_INVALIDARG;
        record({{"call", "AddWebResourceRequestedFilter"},
                {"uri", utf8(uri)},
                {"context", static_cast<int>(context)}});
        // Kept as given, without normalising, while requests are compared in normalised form. A
        // pattern must therefore spell the scheme and host in lower case to match them. Adding the
        // same pair twice keeps both copies.
        filters_.emplace_back(uri, context);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        if (!uri) return E_INVALIDARG;
        record({{"call", "RemoveWebResourceRequestedFilter"}, {"uri", utf8(uri)}});
        // Removes every copy of the exact pattern and context pair; the same pattern under another
        // context stays. Succeeds even when nothing matched.
        std::erase_if(filters_,
                      [&](const auto& filter) { return filter.first == uri && filter.second == context; });
        return S_OK;
    }
    // ICoreWebView2_2 to ICoreWebView2_11: what the web-view policy uses.

    HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override {
        // Hands out the environment this view was made from, so the host can make responses with
        // it.
        return environment_.give(environment);
    }
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
        return added("DownloadStarting", download_starting_.add(handler, token));
    }
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override {
        return download_starting_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return added("ContextMenuRequested", context_menu_requested_.add(handler, token));
    }
    HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken token) override {
        return context_menu_requested_.remove(token);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(
        ICoreWebView2WebResourceResponseReceivedEventHandler*, EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_WebResourceResponseReceived");
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_WebResourceResponseReceived");
    }
    HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) override {
        STANDIN_UNSUPPORTED("NavigateWithWebResourceRequest");
    }
    HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler*,
                                                   EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_DOMContentLoaded");
    }
    HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_DOMContentLoaded");
    }
    HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager**) override {
        STANDIN_UNSUPPORTED("get_CookieManager");
    }
    HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) override {
        STANDIN_UNSUPPORTED("TrySuspend");
    }
    HRESULT STDMETHODCALLTYPE Resume() override { STANDIN_UNSUPPORTED("Resume"); }
    HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL*) override { STANDIN_UNSUPPORTED("get_IsSuspended"); }
    HRESULT STDMETHODCALLTYPE
    SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) override {
        STANDIN_UNSUPPORTED("SetVirtualHostNameToFolderMapping");
    }
    HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override {
        STANDIN_UNSUPPORTED("ClearVirtualHostNameToFolderMapping");
    }
    HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler*,
                                               EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_FrameCreated");
    }
    HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_FrameCreated");
    }
    HRESULT STDMETHODCALLTYPE add_ClientCertificateRequested(
        ICoreWebView2ClientCertificateRequestedEventHandler*, EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_ClientCertificateRequested");
    }
    HRESULT STDMETHODCALLTYPE remove_ClientCertificateRequested(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_ClientCertificateRequested");
    }
    HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() override {
        STANDIN_UNSUPPORTED("OpenTaskManagerWindow");
    }
    HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR, ICoreWebView2PrintSettings*,
                                         ICoreWebView2PrintToPdfCompletedHandler*) override {
        STANDIN_UNSUPPORTED("PrintToPdf");
    }
    HRESULT STDMETHODCALLTYPE add_IsMutedChanged(ICoreWebView2IsMutedChangedEventHandler*,
                                                 EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_IsMutedChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_IsMutedChanged(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_IsMutedChanged");
    }
    HRESULT STDMETHODCALLTYPE get_IsMuted(BOOL*) override { STANDIN_UNSUPPORTED("get_IsMuted"); }
    HRESULT STDMETHODCALLTYPE put_IsMuted(BOOL) override { STANDIN_UNSUPPORTED("put_IsMuted"); }
    HRESULT STDMETHODCALLTYPE add_IsDocumentPlayingAudioChanged(
        ICoreWebView2IsDocumentPlayingAudioChangedEventHandler*, EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_IsDocumentPlayingAudioChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_IsDocumentPlayingAudioChanged(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_IsDocumentPlayingAudioChanged");
    }
    HRESULT STDMETHODCALLTYPE get_IsDocumentPlayingAudio(BOOL*) override {
        STANDIN_UNSUPPORTED("get_IsDocumentPlayingAudio");
    }
    HRESULT STDMETHODCALLTYPE add_IsDefaultDownloadDialogOpenChanged(
        ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler*, EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_IsDefaultDownloadDialogOpenChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_IsDefaultDownloadDialogOpenChanged(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_IsDefaultDownloadDialogOpenChanged");
    }
    HRESULT STDMETHODCALLTYPE get_IsDefaultDownloadDialogOpen(BOOL*) override {
        STANDIN_UNSUPPORTED("get_IsDefaultDownloadDialogOpen");
    }
    HRESULT STDMETHODCALLTYPE OpenDefaultDownloadDialog() override {
        STANDIN_UNSUPPORTED("OpenDefaultDownloadDialog");
    }
    HRESULT STDMETHODCALLTYPE CloseDefaultDownloadDialog() override {
        STANDIN_UNSUPPORTED("CloseDefaultDownloadDialog");
    }
    HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogCornerAlignment(
        COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT*) override {
        STANDIN_UNSUPPORTED("get_DefaultDownloadDialogCornerAlignment");
    }
    HRESULT STDMETHODCALLTYPE
    put_DefaultDownloadDialogCornerAlignment(COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT) override {
        STANDIN_UNSUPPORTED("put_DefaultDownloadDialogCornerAlignment");
    }
    HRESULT STDMETHODCALLTYPE get_DefaultDownloadDialogMargin(POINT*) override {
        STANDIN_UNSUPPORTED("get_DefaultDownloadDialogMargin");
    }
    HRESULT STDMETHODCALLTYPE put_DefaultDownloadDialogMargin(POINT) override {
        STANDIN_UNSUPPORTED("put_DefaultDownloadDialogMargin");
    }
    HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(
        ICoreWebView2BasicAuthenticationRequestedEventHandler*, EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_BasicAuthenticationRequested");
    }
    HRESULT STDMETHODCALLTYPE remove_BasicAuthenticationRequested(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_BasicAuthenticationRequested");
    }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethodForSession(
        LPCWSTR, LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
        STANDIN_UNSUPPORTED("CallDevToolsProtocolMethodForSession");
    }

    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                                                       EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_WindowCloseRequested");
    }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_WindowCloseRequested");
    }

private:
    bool implements(REFIID iid) const override {
        // Compares with the base interface and its versions 2 to 11 in turn; a version beyond 11
        // is answered with E_NOINTERFACE.
        for (const IID* known :
             {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
              &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
              &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11})
            if (::IsEqualIID(iid, *known)) return true;
        return false;
    }

    void raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        // The two records enclose the handlers, so the journal shows what the host did inside
        // ProcessFailed and that it returned.
        record({{"event", "ProcessFailed"}, {"kind", static_cast<int>(kind)}});
        process_failed_.raise(this, make<ProcessFailedArgs>(kind).get());
        record({{"event", "ProcessFailed-returned"}});
    }

    void stop_hanging() {
        // Clears the flag and stops the timer only when a hang was running, so it can be called on
        // any path without a check. Stopping also releases the reference the timer's function
        // holds.
        if (std::exchange(hanging_, false)) stop_repeating(kHangTimer);
    }

    // A new document enters the history after the current entry (dropping
    // those forward of it); one reached by going back or forward moves along.
    void commit_to_history(const std::wstring& uri, int step) {
        // The same address as the current entry counts as a reload and leaves the list alone,
        // entries forward of it included. The first test keeps the index from being used on an
        // empty list.
        if (!history_.empty() && step == 0 && history_[history_index_] == uri) return;  // a reload
        if (step != 0 && !history_.empty()) {
            // Worked out as a signed number because the step may be -1: index 2 becomes 1. The
            // list itself is not changed, so the entry left behind can be reached again.
            history_index_ = static_cast<std::size_t>(static_cast<long long>(history_index_) + step);
            return;
        }
        // Cuts off what lies forward of the current entry: a, b, c at index 1 becomes a, b; adding
        // d then gives a, b, d at index 2. The very first document skips this and lands at index
        // 0.
        if (!history_.empty()) history_.resize(history_index_ + 1);
        history_.push_back(uri);
        history_index_ = history_.size() - 1;
    }

    HRESULT go_in_history(const char* method, int step) {
        STANDIN_ON_LOOP_THREAD(method);
        STANDIN_OPEN(method);
        // Signed, so going back from index 0 gives -1 and fails the test below, where an unsigned
        // value would wrap to a huge one.
        const long long target = static_cast<long long>(history_index_) + step;
        const bool possible = target >= 0 && target < static_cast<long long>(history_.size());
        // Recorded before the early return, so a test also sees a step that led nowhere, with
        // "possible" as false.
        record({{"call", method}, {"possible", possible}});
        if (!possible) return S_OK;
        const Ref<WebView> self(this);
        // The address is looked up now, and the step is applied only when the document commits. A
        // navigation the host cancels therefore leaves the index where it was.
        post([self, step, uri = history_[static_cast<std::size_t>(target)]] {
            self->navigate_top(uri, false, COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD, step);
        });
        return S_OK;
    }

    // What the page receives, read on another thread as the runtime reads a
    // response's content.
    static nlohmann::json response_read_elsewhere(Response* response) {
        // No response becomes JSON null, which a test can tell from a response with empty content.
        if (!response) return nlohmann::json();
        nlohmann::json read;
        // The host's content stream is thus used from a thread other than the loop's, so it must
        // not depend on that thread. Capturing by reference is fine because the thread is joined
        // before the locals go.
        std::thread reader([&] { read = response->to_json(); });
        reader.join();
        return read;
    }

    static HRESULT added(const char* event, HRESULT result) {
        // By now the handler has been added or refused, and the entry does not say which: a
        // registration refused for a null pointer is recorded the same way.
        record({{"call", std::string("add_") + event}});
        return result;
    }

    bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
        // One matching filter is enough, so their order does not matter. With no filters the
        // answer is false, and request() then returns -2 without asking the host.
        for (const auto& [pattern, filter_context] : filters_) {
            const bool context_matches =
                filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context;
            if (context_matches && matches(pattern.c_str(), uri.c_str())) return true;
        }
        return false;
    }

    void complete_navigation(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
        const Ref<WebView> self(this);
        // Queued so that NavigationCompleted comes after the call that caused it has returned,
        // including for a navigation cancelled in NavigationStarting.
        post([self, id, success, status] {
            // The view may close between queueing and running; the completion is then dropped
            // without a journal entry.
            if (self->closed_) return;
            record({{"event", "NavigationCompleted"}, {"id", id}, {"success", success}});
            self->navigation_completed_.raise(self.get(),
                                              make<NavigationCompletedArgs>(success, status, id).get());
        });
    }

    Ref<Environment> environment_;
    // The starting page is not put into the history, so the first navigation has nothing to go
    // back to.
    std::wstring source_ = L"about:blank";
    bool closed_ = false;
    bool hanging_ = false;
    std::vector<std::wstring> history_;
    // Points at the current entry whenever the history is not empty, and is 0 while it is empty.
    // Code that indexes with it must check for the empty list first.
    std::size_t history_index_ = 0;
    UINT64 last_navigation_id_ = 0;
    int last_script_id_ = 0;
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
    Event<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
    Event<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
    Event<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
    Event<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
    Event<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
    Event<ICoreWebView2ProcessFailedEventHandler> process_failed_;
    Event<ICoreWebView2PermissionRequestedEventHandler> permission_requested_;
    Event<ICoreWebView2DownloadStartingEventHandler> download_starting_;
    Event<ICoreWebView2ContextMenuRequestedEventHandler> context_menu_requested_;
    // Made once for a view, so whatever the host sets through one get_Settings pointer shows
    // through the next.
    Ref<Settings> settings_ = make<Settings>();
};

nlohmann::json bounds_json(const RECT& bounds) {
    // The four edges in the order left, top, right, bottom, not a width and height: a 300 by 200
    // area at (10, 20) is written [10, 20, 310, 220].
    return nlohmann::json::array({bounds.left, bounds.top, bounds.right, bounds.bottom});
}

// The host's handle on where and whether the view shows. It stores what the host puts and journals
// it, without moving or painting a window. Closing it closes the web view, and the browser's exit
// in the web view makes the controller count as closed too.
class Controller final : public Object<ICoreWebView2Controller4> {
public:
    // Makes its web view at once, so the exported functions turn to the new view as soon as a
    // controller completes.
    Controller(Ref<Environment> environment, HWND parent)
        : parent_(parent), web_view_(make<WebView>(std::move(environment))) {}

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
        if (!visible) return E_POINTER;
        *visible = visible_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        STANDIN_ON_LOOP_THREAD("put_IsVisible");
        // Uses closed(), not the flag alone, so the call also fails once the browser has exited.
        if (closed()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        visible_ = visible != FALSE;
        // The parent's own state is sampled in the same entry, so a test can check the order in
        // which the host shows or minimises the window and tells the controller.
        record({{"call", "put_IsVisible"},
                {"visible", visible_},
                {"window_visible", ::IsWindowVisible(parent_) != FALSE},
                {"window_minimised", ::IsIconic(parent_) != FALSE}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        if (!bounds) return E_POINTER;
        *bounds = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        STANDIN_ON_LOOP_THREAD("put_Bounds");
        if (closed()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // Stored as given, with no check for an empty or inverted rectangle, and handed back
        // unchanged by get_Bounds.
        bounds_ = bounds;
        record({{"call", "put_Bounds"}, {"bounds", bounds_json(bounds)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
        if (!zoom) return E_POINTER;
        *zoom = 1.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { STANDIN_UNSUPPORTED("put_ZoomFactor"); }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                    EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_ZoomFactorChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_ZoomFactorChanged");
    }
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override {
        STANDIN_UNSUPPORTED("SetBoundsAndZoomFactor");
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        STANDIN_ON_LOOP_THREAD("MoveFocus");
        if (closed()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // The reason is recorded, but the keyboard focus does not move.
        record({{"call", "MoveFocus"}, {"reason", static_cast<int>(reason)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_MoveFocusRequested");
    }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_MoveFocusRequested");
    }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*,
                                           EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_GotFocus");
    }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_GotFocus");
    }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*,
                                            EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_LostFocus");
    }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_LostFocus");
    }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*,
                                                        EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_AcceleratorKeyPressed");
    }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_AcceleratorKeyPressed");
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        if (!parent) return E_POINTER;
        *parent = parent_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
        record({{"call", "put_ParentWindow"}});
        // Later entries about visibility and position read the new window. A watch set on the old
        // parent while the controller was being made has already ended by now.
        parent_ = parent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        STANDIN_ON_LOOP_THREAD("NotifyParentWindowPositionChanged");
        if (closed()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // Zeroed first, so a parent that no longer exists is journalled as four zeros and not as
        // leftover memory.
        RECT window{};
        ::GetWindowRect(parent_, &window);
        record({{"call", "NotifyParentWindowPositionChanged"}, {"window", bounds_json(window)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        STANDIN_ON_LOOP_THREAD("Close");
        // Tests only this controller's own flag. After the browser has exited, the first Close is
        // therefore still journalled, and repeated ones do nothing.
        if (closed_) return S_OK;
        closed_ = true;
        // Taken before the next line closes the web view; afterwards it would be true in every
        // case and say nothing about the browser.
        record({{"call", "Close"}, {"browser_gone", web_view_->closed()}});
        web_view_->close();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
        // The view cannot be fetched after closing, though references the host already has stay
        // valid as pointers and their guarded methods fail.
        if (closed()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        return web_view_.give(web_view);
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR*) override {
        STANDIN_UNSUPPORTED("get_DefaultBackgroundColor");
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR) override {
        STANDIN_UNSUPPORTED("put_DefaultBackgroundColor");
    }
    HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override {
        if (!scale) return E_POINTER;
        *scale = 1.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_RasterizationScale(double) override {
        STANDIN_UNSUPPORTED("put_RasterizationScale");
    }
    HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL) override {
        STANDIN_UNSUPPORTED("put_ShouldDetectMonitorScaleChanges");
    }
    HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(
        ICoreWebView2RasterizationScaleChangedEventHandler*, EventRegistrationToken*) override {
        STANDIN_UNSUPPORTED("add_RasterizationScaleChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventRegistrationToken) override {
        STANDIN_UNSUPPORTED("remove_RasterizationScaleChanged");
    }
    HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) override {
        if (!mode) return E_POINTER;
        *mode = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE) override {
        STANDIN_UNSUPPORTED("put_BoundsMode");
    }
    HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) override {
        if (!value) return E_POINTER;
        *value = allow_external_drop_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override {
        if (closed()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        allow_external_drop_ = value != FALSE;
        record({{"call", "put_AllowExternalDrop"}, {"allow", allow_external_drop_}});
        return S_OK;
    }

private:
    bool implements(REFIID iid) const override {
        // Names the base controller and its versions 2 to 4, which resolve to this one object.
        return ::IsEqualIID(iid, IID_ICoreWebView2Controller) ||
               ::IsEqualIID(iid, IID_ICoreWebView2Controller2) ||
               ::IsEqualIID(iid, IID_ICoreWebView2Controller3) ||
               ::IsEqualIID(iid, IID_ICoreWebView2Controller4);
    }
    // Closed by the host, or with the browser process.
    bool closed() const { return closed_ || web_view_->closed(); }

    // The host's window, not owned: the controller neither destroys it nor watches it once it is
    // made.
    HWND parent_;
    // Shared with the host, so the view can outlive the controller that made it.
    Ref<WebView> web_view_;
    RECT bounds_{};
    bool visible_ = true;
    // Set by Close alone. The browser's exit is tracked in the web view, which lets Close report
    // which of the two came first.
    bool closed_ = false;
    bool allow_external_drop_ = true;
};

// A controller being made: destroying its parent window first completes it
// with E_ABORT, from inside DestroyWindow. The watch on the parent (a window
// subclass) holds a reference of its own until it ends.
struct PendingController {
    PendingController(HWND parent_window,
                      Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> completed)
        : parent(parent_window), done(std::move(completed)) {}

    static std::shared_ptr<PendingController> watch(
        HWND parent, Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done) {
        auto pending = std::make_shared<PendingController>(parent, std::move(done));
        // A window subclass carries just a plain number, so an extra shared owner is put on the
        // heap and its address passed. It keeps the object alive even if the queued completion is
        // discarded, and destroying the parent then still completes with E_ABORT. The object's own
        // address is the subclass id, so several pending controllers on one parent have separate
        // watches.
        pending->watching = new std::shared_ptr<PendingController>(pending);
        ::SetWindowSubclass(parent, &parent_procedure, reinterpret_cast<UINT_PTR>(pending.get()),
                            reinterpret_cast<DWORD_PTR>(pending->watching));
        return pending;
    }

    // Whether it is still to be completed (once only); the watch ends. The
    // caller holds a reference.
    bool take() {
        // The loop's completion and the parent's destruction both come here; the first gets true
        // and completes the handler, the other gets false and leaves it alone.
        if (std::exchange(taken, true)) return false;
        ::RemoveWindowSubclass(parent, &parent_procedure, reinterpret_cast<UINT_PTR>(this));
        // Frees the owner that watch() made. That may be the last one besides the caller's, hence
        // the caller's need to hold one while this method is still running.
        delete std::exchange(watching, nullptr);
        return true;
    }

    static LRESULT CALLBACK parent_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                             UINT_PTR, DWORD_PTR data) {
        if (message == WM_DESTROY) {
            // Copied before take(), which deletes the owner `data` points to; without the copy the
            // object could vanish before its handler is invoked.
            const auto pending = *reinterpret_cast<std::shared_ptr<PendingController>*>(data);
            if (pending->take()) {
                record({{"event", "controller-aborted"}});
                // Runs before the destruction goes on, so the host hears of the abort while
                // DestroyWindow is still on the stack. No controller is made, hence the null.
                pending->done->Invoke(E_ABORT, nullptr);
            }
        }
        // Passed on in either case, because the watch only observes and the parent still has to
        // handle its own destruction.
        return ::DefSubclassProc(window, message, wparam, lparam);
    }

    HWND parent;
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
    bool taken = false;
    // Null before watch() and again after take(). In between it is the address that the subclass
    // holds.
    std::shared_ptr<PendingController>* watching = nullptr;
};

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    STANDIN_ON_LOOP_THREAD("CreateCoreWebView2Controller");
    // Recorded before the arguments are checked, so a refused call with a window already gone
    // shows up as "parent_is_window" false.
    record({{"call", "CreateCoreWebView2Controller"}, {"parent_is_window", ::IsWindow(parent) != FALSE}});
    if (!handler) return E_POINTER;
    if (!::IsWindow(parent)) return E_INVALIDARG;
    const Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    // Asked only after the arguments have passed, so a refused call does not use up a planned
    // failure.
    if (creation_fails_at(kStandInFailController)) {
        // The call itself succeeds and the failure arrives later through the handler. The result
        // is copied now, so a test changing it afterwards does not alter this one. The parent is
        // not watched on this path.
        post([done, result = creation().fail_result] { done->Invoke(result, nullptr); });
        return S_OK;
    }
    const Ref<Environment> self(this);
    const auto pending = PendingController::watch(parent, done);
    // Owns the environment and the pending object, so both last until the completion runs or is
    // dropped.
    auto complete = [pending, self] {
        // The parent was destroyed in the meantime and the handler has already had E_ABORT;
        // completing again would call it twice.
        if (!pending->take()) return;
        // Made only now, not when the call came, so an aborted creation never has a controller or
        // changes the newest view. After Invoke it lives on only if the host took a reference.
        const auto controller = make<Controller>(self, pending->parent);
        pending->done->Invoke(S_OK, controller.get());
    };
    // A held completion waits outside the loop while the parent stays watched, which lets a test
    // destroy the window at a moment it chooses.
    if (creation().hold & kStandInHoldController) {
        creation().held.push_back(std::move(complete));
    } else {
        post(std::move(complete));
    }
    return S_OK;
}

}  // namespace
}  // namespace standin

using namespace standin;

// The environment factory of the loader, exported under its own name.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Comes first, because the completions below are posted to the window this makes, and later
    // calls are checked against this thread. It also runs for a call that is refused further down.
    bind_to_current_thread();
    configure_from_environment();
    // Null folders are recorded as empty strings, since utf8 accepts null. The options are noted
    // only as given or not.
    record({{"call", "CreateCoreWebView2EnvironmentWithOptions"},
            {"browser_folder", utf8(browser_folder)},
            {"user_data_folder", utf8(user_data_folder)},
            {"options", options != nullptr}});
    if (!handler) return E_POINTER;
    if (!in_single_threaded_apartment()) {
        // Asks again only to choose the error: the query fails when the thread has no COM at all,
        // and succeeds for an apartment of another type.
        APTTYPE type{};
        APTTYPEQUALIFIER qualifier{};
        const bool no_com = FAILED(::CoGetApartmentType(&type, &qualifier));
        record({{"event", "not-single-threaded-apartment"}});
        return no_com ? CO_E_NOTINITIALIZED : RPC_E_CHANGED_MODE;
    }
    Creation& c = creation();
    // This failure is the call's own result and the handler is never invoked, unlike the
    // completion failure below, where the call succeeds and the handler gets the error.
    if (creation_fails_at(kStandInFailEnvironmentCall)) return c.fail_result;
    const Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
    std::function<void()> complete;
    if (creation_fails_at(kStandInFailEnvironmentCompletion)) {
        complete = [done, result = c.fail_result] { done->Invoke(result, nullptr); };
    } else {
        // The environment is made now and owned by the completion, so it counts as a live object
        // while it is held or queued. Afterwards only the host's references keep it.
        complete = [done, environment = make<Environment>()] { done->Invoke(S_OK, environment.get()); };
    }
    // The bits are tested separately, so a test can hold environments and let controllers through,
    // or the other way round.
    if (c.hold & kStandInHoldEnvironment) {
        c.held.push_back(std::move(complete));
    } else {
        post(std::move(complete));
    }
    return S_OK;
}

ZELD_STANDIN_API void standin_fail_creation(int step, HRESULT result) {
    // A count of -1 is never used up, so creations keep failing at this step until a test sets
    // something else.
    standin_fail_creations(step, result, -1);
}

ZELD_STANDIN_API void standin_fail_creations(int step, HRESULT result, int count) {
    // Keeps a later first environment call from reading the variable over these values.
    creation().configured_from_environment = true;
    creation().fail_step = step;
    creation().fail_result = result;
    // With 2 the next two creations that reach this step fail and the third goes through; with 0
    // none fails.
    creation().fail_count = count;
}

ZELD_STANDIN_API void standin_hold_creation(int hold) {
    Creation& c = creation();
    // Replaces the bits as a whole. Going from two bits to one releases nothing, not even what the
    // cleared bit had kept back; only 0 does.
    c.hold = hold;
    if (c.hold != 0) return;
    // Emptied before posting, so the same work is not released twice. The completions then run
    // from the loop in the order they were made, not inside this call.
    for (auto& work : std::exchange(c.held, {})) post(std::move(work));
}

ZELD_STANDIN_API int standin_page_navigates(const wchar_t* uri, int user_initiated) {
    // -1 also covers the case that no controller has completed yet, since a view exists only from
    // then on.
    if (!newest_web_view || !uri) return -1;
    // The temporary reference keeps the view alive for the whole call, because a handler raised
    // inside may make the host release it. NavigationStarting is raised before this returns, while
    // Navigate only queues it.
    return Ref<WebView>(newest_web_view)->navigate_top(uri, user_initiated != 0);
}

// Only the kind says back or forward: no step is passed, so an address other than the current one
// enters the history as a new document would.
ZELD_STANDIN_API int standin_page_steps_through_history(const wchar_t* uri, int user_initiated) {
    if (!newest_web_view || !uri) return -1;
    return Ref<WebView>(newest_web_view)
        ->navigate_top(uri, user_initiated != 0, COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD);
}

ZELD_STANDIN_API int standin_page_opens_window(const wchar_t* uri, int user_initiated) {
    if (!newest_web_view || !uri) return -1;
    return Ref<WebView>(newest_web_view)->open_window(uri, user_initiated != 0);
}

ZELD_STANDIN_API int standin_page_requests(const wchar_t* method, const wchar_t* uri, const wchar_t* headers,
                                           int context) {
    // Headers may be null and count as none; the method and the address may not.
    if (!newest_web_view || !method || !uri) return -1;
    return Ref<WebView>(newest_web_view)
        ->request(method, uri, headers ? headers : L"",
                  static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(context));
}

ZELD_STANDIN_API int standin_page_posts_message(const wchar_t* source, const wchar_t* json) {
    if (!newest_web_view || !source || !json) return -1;
    return Ref<WebView>(newest_web_view)->post_message(source, json);
}

ZELD_STANDIN_API int standin_process_fails(int kind) {
    if (!newest_web_view) return -1;
    // The number is passed on without a range check, so a kind without special handling is simply
    // raised and journalled.
    return Ref<WebView>(newest_web_view)->fail_process(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
}

ZELD_STANDIN_API int standin_browser_process_exits(int exited_event_first) {
    if (!newest_web_view) return -1;
    // Any nonzero value puts BrowserProcessExited first; 0 puts ProcessFailed first.
    return Ref<WebView>(newest_web_view)->browser_exits(exited_event_first != 0);
}

ZELD_STANDIN_API int standin_page_hangs(int interval_ms) {
    if (!newest_web_view) return -1;
    // Negative intervals are raised to 0, which ends a hang; converted unclamped, -1 would become
    // a huge unsigned delay.
    return Ref<WebView>(newest_web_view)->hang(static_cast<UINT>(std::max(interval_ms, 0)));
}

ZELD_STANDIN_API int standin_user_goes_back(void) {
    if (!newest_web_view) return -1;
    return Ref<WebView>(newest_web_view)->user_goes_back();
}

ZELD_STANDIN_API int standin_source(char* buffer, int size) {
    if (!newest_web_view) return -1;
    // Returns the length in bytes of UTF-8 even when the buffer is null or too small, so a caller
    // can ask for the size first and add one for the terminator. No reference is taken, as no
    // handler runs here.
    return copy_out(utf8(newest_web_view->source().c_str()), buffer, size);
}

ZELD_STANDIN_API int standin_page_downloads(const wchar_t* uri, const wchar_t* result_file_path) {
    if (!newest_web_view || !uri || !result_file_path) return -1;
    // 1 when the host deferred its answer, 0 when the outcome is already in the journal, -1 when
    // the view is closed or missing.
    return Ref<WebView>(newest_web_view)->download(uri, result_file_path);
}

ZELD_STANDIN_API int standin_page_requests_permission(int kind, const wchar_t* uri, int user_initiated) {
    if (!newest_web_view || !uri) return -1;
    return Ref<WebView>(newest_web_view)
        ->request_permission(static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind), uri, user_initiated != 0);
}

ZELD_STANDIN_API int standin_page_opens_context_menu(const wchar_t* names) {
    if (!newest_web_view || !names) return -1;
    std::vector<std::wstring> items;
    std::wstring text = names;
    // For "back,,copy", of length 10, the starts are 0, 5 and 6: the first gives back, the second
    // is empty and skipped, the third gives copy, and the next start of 11 ends the loop. Empty
    // text gives no items, but the event is still raised.
    for (std::size_t start = 0; start <= text.size();) {
        // find gives npos after the last comma; taking the smaller value turns that into the end
        // of the text, so the last name needs no case of its own.
        const auto comma = std::min(text.find(L',', start), text.size());
        if (comma > start) items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return Ref<WebView>(newest_web_view)->open_context_menu(items);
}
