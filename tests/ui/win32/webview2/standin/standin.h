#pragma once

// The test side of the stand-in WebView2 runtime (webview2_standin.dll, built
// under the loader's file name WebView2Loader.dll): what the tests call to see
// what the host did and to raise what a page or a user would cause. Plain C, so
// that nothing of either side's C++ runtime crosses the DLL boundary.
//
// Everything the host asked of the runtime, and every event raised with what the
// host's handlers answered, is one journal entry: a JSON object with "call" (the
// host called the runtime) or "event" (the runtime called the host). With
// ZELD_STANDIN_JOURNAL set, each entry is also appended, one line each, to that
// file (how a test watches a zeld.exe of its own). ZELD_STANDIN_FAIL set to
// "<step>:<HRESULT in hex>" (steps below, by name) makes creation fail there.
//
// The raising functions run on the thread that made the environment (the
// host's user-interface thread), as the real runtime raises its events there.

#include <windows.h>

#ifdef ZELD_STANDIN_BUILDING
#define ZELD_STANDIN_API extern "C" __declspec(dllexport)
#else
#define ZELD_STANDIN_API extern "C" __declspec(dllimport)
#endif

// Where creation fails.
enum StandInFailure {
    kStandInNoFailure = 0,
    kStandInFailEnvironmentCall = 1,        // "environment-call": the factory returns the HRESULT
    kStandInFailEnvironmentCompletion = 2,  // "environment": the completion handler gets it
    kStandInFailController = 3,             // "controller": the controller's completion gets it
};

// The journal: its length, entry `index` as UTF-8 JSON into `buffer` (returns the
// entry's full length; nothing is written when it does not fit), and emptying it.
ZELD_STANDIN_API int standin_journal_size(void);
ZELD_STANDIN_API int standin_journal_entry(int index, char* buffer, int size);
ZELD_STANDIN_API void standin_clear_journal(void);

// The next creations fail at `step` with `result` (kStandInNoFailure: succeed);
// with a count, only that many of them (-1: all).
ZELD_STANDIN_API void standin_fail_creation(int step, HRESULT result);
ZELD_STANDIN_API void standin_fail_creations(int step, HRESULT result, int count);
// While held (kStandInHold* bits), a made environment's completion waits (a
// cold first start of the runtime), or a made controller's; releasing (0)
// posts what waited.
enum StandInHold { kStandInHoldEnvironment = 1, kStandInHoldController = 2 };
ZELD_STANDIN_API void standin_hold_creation(int hold);

// Runtime objects alive now (the environment, controller, web view, event
// arguments, requests, responses, headers, deferrals), and dropping the work
// posted to the loop that has not run yet (a loop that ended leaves some).
ZELD_STANDIN_API long standin_live_objects(void);
ZELD_STANDIN_API void standin_discard_pending(void);

// Raised on the web view made last; -1 when there is none (or it is closed).

// The page (or a user's click when `user_initiated`) navigates the top-level
// document to `uri`: NavigationStarting, and unless cancelled the document's
// request and NavigationCompleted. Returns 1 when the host cancelled it, else 0.
ZELD_STANDIN_API int standin_page_navigates(const wchar_t* uri, int user_initiated);
// A step Back or Forward through the history to `uri` (the page's
// history.back(), a key, a mouse's back button; `user_initiated` for a user's):
// the same, its NavigationStarting of the kind BACK_OR_FORWARD. The stand-in keeps
// no history of its own: the test names the entry stepped to.
ZELD_STANDIN_API int standin_page_steps_through_history(const wchar_t* uri, int user_initiated);
// The page asks for a new window (window.open, a target=_blank link). Returns 1
// when the host handled it (no window is made), else 0.
ZELD_STANDIN_API int standin_page_opens_window(const wchar_t* uri, int user_initiated);
// The page requests `uri` with `method` and `headers` ("Name: value" lines
// separated by CR LF) in `context` (a COREWEBVIEW2_WEB_RESOURCE_CONTEXT). Returns
// the status code of the host's response, 0 when the host left the request to
// the network, -2 when no filter of the host matched (no event was raised).
// The response itself is in the journal ("web-resource-requested").
ZELD_STANDIN_API int standin_page_requests(const wchar_t* method, const wchar_t* uri, const wchar_t* headers,
                                           int context);
// A document at `source` posts a web message whose JSON form is `json`
// (chrome.webview.postMessage(value)).
ZELD_STANDIN_API int standin_page_posts_message(const wchar_t* source, const wchar_t* json);
// A process of the runtime fails (a COREWEBVIEW2_PROCESS_FAILED_KIND); the
// browser process's exit as standin_browser_process_exits(0).
ZELD_STANDIN_API int standin_process_fails(int kind);
// The page starts a download of `uri` that the runtime would save as
// `result_file_path` (its Downloads folder and the suggested name):
// DownloadStarting; the outcome (result path, cancel, handled) is journalled
// ("DownloadStarting"), when the host completes its deferral if it took one.
// Returns 1 when deferred, else 0.
ZELD_STANDIN_API int standin_page_downloads(const wchar_t* uri, const wchar_t* result_file_path);
// The page at `uri` asks for a permission of `kind` (a COREWEBVIEW2_PERMISSION_KIND):
// PermissionRequested. Returns the state the host set (a
// COREWEBVIEW2_PERMISSION_STATE; DEFAULT leaves it to the runtime's prompt), or
// -3 when the host deferred.
ZELD_STANDIN_API int standin_page_requests_permission(int kind, const wchar_t* uri, int user_initiated);
// A user opens the context menu whose items are `names` (documented item names,
// separated by commas; "-" a separator): ContextMenuRequested. The items left
// are journalled ("ContextMenuRequested"); returns how many are left.
ZELD_STANDIN_API int standin_page_opens_context_menu(const wchar_t* names);
// The browser process exits: the web view and its controller are Closed, and
// ProcessFailed (BROWSER_PROCESS_EXITED) and the environment's
// BrowserProcessExited are raised, the first of them now and the other from
// the loop: BrowserProcessExited first when `exited_event_first`.
ZELD_STANDIN_API int standin_browser_process_exits(int exited_event_first);
// The page stops responding: ProcessFailed (RENDER_PROCESS_UNRESPONSIVE) every
// `interval_ms` from the loop until a new document commits; 0: it responds again.
ZELD_STANDIN_API int standin_page_hangs(int interval_ms);
// The user presses the back button: a user-initiated navigation to the previous
// entry of the history. Returns as standin_page_navigates; -1 without one.
ZELD_STANDIN_API int standin_user_goes_back(void);
// The address the web view shows (its Source), UTF-8, as standin_journal_entry.
ZELD_STANDIN_API int standin_source(char* buffer, int size);
