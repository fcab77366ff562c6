/*
 * Puts the application's policy on a web view: the settings once, at the start, then event
 * handlers that decide about downloads, permission requests and context menus as they come up. A
 * download that must ask takes the longest path: it is held open by a deferral, the dialog runs
 * from the message loop, and its answer sets the path or cancels before the deferral completes.
 * Work on that path waits in a table keyed by timer id, so events and timers must share one thread
 * that pumps messages. Features on newer WebView2 interfaces are skipped when the runtime lacks
 * them.
 */
#include "ui/win32/webview2/web_view_policy.h"

#include <shobjidl.h>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/windows_support_win.h"
#include "ui/web_view_policy.h"
#include "ui/win32/webview2/com.h"
#include "ui/win32/webview2/handlers.h"

namespace zeld::ui::win32 {
namespace {

using bootpage::PermissionPolicy;
using platform::win::to_utf8;

// The context menu's items (by their documented names) that belong to a browser,
// not to a desktop application's page.
constexpr std::array<std::wstring_view, 9> kBrowserMenuItems = {
    L"back",         L"forward",           L"reload",    L"saveAs", L"print", L"share",
    L"createQrCode", L"sendPageToDevices", L"webCapture"};
// Kept out of the list above because it depends on DevTools, not on the browser's extras.
constexpr std::wstring_view kInspectMenuItem = L"inspectElement";

// Work for this thread's message loop, after the event being raised returns (a
// thread timer: the loop's DispatchMessage runs it).
std::map<UINT_PTR, std::function<void()>>& posted_work() {
    // Allocated once and not destroyed at exit, so a late timer can't meet a dead map. It has no
    // lock: posting and running must stay on the same thread.
    static auto* work = new std::map<UINT_PTR, std::function<void()>>;
    return *work;
}

// Windows timers repeat, so this one is killed before its work runs. The work may open a modal
// dialog, whose own message loop would otherwise dispatch the same timer again.
void CALLBACK run_posted(HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    // Taken out of the map before the call: work that posts more work can change the map freely,
    // and the node keeps the running function alive until it returns.
    auto node = posted_work().extract(id);
    if (!node.empty()) node.mapped()();
}

void post_to_this_thread(std::function<void()> work) {
    // The id is known only after the timer is set, yet storing the work afterwards is in time: the
    // callback needs this thread to dispatch a message first.
    const UINT_PTR id = ::SetTimer(nullptr, 0, 0, &run_posted);
    // Without a timer the work runs at once, inside the event, rather than being lost; a deferral
    // it holds still gets completed.
    if (id == 0) return work();
    posted_work()[id] = std::move(work);
}

void apply_settings(ICoreWebView2* web_view, const bootpage::WebViewPolicy& policy, bool dev_tools) {
    Com<ICoreWebView2Settings> settings;
    if (FAILED(web_view->get_Settings(settings.put())) || !settings) return;
    const BOOL extras = policy.browser_extras ? TRUE : FALSE;
    settings->put_AreDevToolsEnabled(dev_tools ? TRUE : FALSE);
    // On whatever the policy says; unwanted items are taken out one by one in trim_context_menu.
    settings->put_AreDefaultContextMenusEnabled(TRUE);
    settings->put_IsStatusBarEnabled(extras);
    if (auto keys = query<ICoreWebView2Settings3>(settings.get(), IID_ICoreWebView2Settings3))
        keys->put_AreBrowserAcceleratorKeysEnabled(extras);
    if (auto swipe = query<ICoreWebView2Settings6>(settings.get(), IID_ICoreWebView2Settings6))
        swipe->put_IsSwipeNavigationEnabled(extras);
}

std::filesystem::path result_path(ICoreWebView2DownloadStartingEventArgs* args) {
    LPWSTR path = nullptr;
    if (FAILED(args->get_ResultFilePath(&path)) || !path) return {};
    // Copied before the free, since the caller owns the string the runtime allocated.
    std::filesystem::path result(path);
    ::CoTaskMemFree(path);
    return result;
}

// Keeps the runtime's folder and changes at most the name: for C:\Downloads\report.pdf,
// free_download_path gets C:\Downloads and report.pdf. No deferral is taken, so the path must be
// set before the event handler returns.
void into_downloads_folder(ICoreWebView2DownloadStartingEventArgs* args) {
    const std::filesystem::path suggested = result_path(args);
    const auto path = free_download_path(suggested.parent_path(), to_utf8(suggested.filename().wstring()));
    args->put_ResultFilePath(path.c_str());
}

void ask_where(ICoreWebView2DownloadStartingEventArgs* args, HWND window, const SaveDialog& save_dialog) {
    Com<ICoreWebView2Deferral> deferral;
    // Without a deferral the download can't wait for an answer, so it goes on with the runtime's
    // own path.
    if (FAILED(args->GetDeferral(deferral.put()))) return;
    const std::filesystem::path suggested = result_path(args);
    // The lambda holds its own reference to the arguments and to the deferral, because both are
    // used after the event handler has returned.
    post_to_this_thread([args = Com<ICoreWebView2DownloadStartingEventArgs>::share(args), deferral, window,
                         save_dialog, suggested] {
        save_dialog(window, suggested, [args, deferral](std::optional<std::filesystem::path> chosen) {
            if (chosen) {
                args->put_ResultFilePath(chosen->c_str());
            } else {
                args->put_Cancel(TRUE);
            }
            // Reached on both branches, since the download stays suspended until then. This is why
            // a save dialog must answer exactly once, also when cancelled.
            deferral->Complete();
        });
    });
}

PermissionKind kind_of(COREWEBVIEW2_PERMISSION_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
            return PermissionKind::Notifications;
        case COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ:
            return PermissionKind::Clipboard;
        case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
            return PermissionKind::Geolocation;
        case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
            return PermissionKind::Camera;
        case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
            return PermissionKind::Microphone;
        default:
            return PermissionKind::Other;
    }
}

// Asked: the state stays DEFAULT, and the runtime shows its own prompt.
void answer_permission(ICoreWebView2PermissionRequestedEventArgs* args,
                       const bootpage::WebViewPolicy& policy) {
    // Stays in force if the kind can't be read, so kind_of gives Other and the policy for Other
    // decides.
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    args->get_PermissionKind(&kind);
    switch (permission_policy(policy, kind_of(kind))) {
        case PermissionPolicy::Allow:
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
            break;
        case PermissionPolicy::Deny:
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            break;
        case PermissionPolicy::Ask:
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
            break;
    }
}

// The name is the same in every display language, unlike the label the user sees. A failure gives
// an empty text, which matches no known item, so the item stays in the menu.
std::wstring item_name(ICoreWebView2ContextMenuItem* item) {
    LPWSTR name = nullptr;
    if (FAILED(item->get_Name(&name)) || !name) return {};
    std::wstring text(name);
    ::CoTaskMemFree(name);
    return text;
}

bool is_separator(ICoreWebView2ContextMenuItemCollection* items, UINT32 index) {
    Com<ICoreWebView2ContextMenuItem> item;
    if (FAILED(items->GetValueAtIndex(index, item.put())) || !item) return false;
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    item->get_Kind(&kind);
    return kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
}

UINT32 count_of(ICoreWebView2ContextMenuItemCollection* items) {
    UINT32 count = 0;
    items->get_Count(&count);
    return count;
}

// A separator left first, last or next to another by the removals goes too.
void tidy_separators(ICoreWebView2ContextMenuItemCollection* items) {
    // Example: separator, Copy, separator, separator. The first goes as leading, leaving index 0
    // on Copy; at index 1 the next is a separator too, so one goes; the other is now last and
    // goes, leaving Copy.
    for (UINT32 index = 0; index < count_of(items);) {
        const bool last = index + 1 == count_of(items);
        // `last` is tested before the neighbour is read, so index + 1 is within the collection
        // there.
        if (is_separator(items, index) && (index == 0 || last || is_separator(items, index + 1))) {
            items->RemoveValueAtIndex(index);
            // The index would now be past the end; stepping back checks the item that has become
            // last.
            if (index > 0 && last) --index;
        } else {
            ++index;
        }
    }
}

void trim_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args, bool browser_extras,
                       bool dev_tools) {
    Com<ICoreWebView2ContextMenuItemCollection> items;
    if (FAILED(args->get_MenuItems(items.put())) || !items) return;
    // Runs from the end, so a removal shifts only items already looked at. With three items the
    // index takes 2, 1, 0; the test comes before the decrement, so the unsigned index isn't used
    // after wrapping.
    for (UINT32 index = count_of(items.get()); index-- > 0;) {
        Com<ICoreWebView2ContextMenuItem> item;
        if (FAILED(items->GetValueAtIndex(index, item.put())) || !item) continue;
        const std::wstring name = item_name(item.get());
        bool browser_item = false;
        for (const std::wstring_view known : kBrowserMenuItems) browser_item = browser_item || name == known;
        if ((browser_item && !browser_extras) || (name == kInspectMenuItem && !dev_tools))
            items->RemoveValueAtIndex(index);
    }
    tidy_separators(items.get());
}

std::optional<std::filesystem::path> ask_with_save_dialog(HWND owner,
                                                          const std::filesystem::path& suggested) {
    Com<IFileSaveDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                  reinterpret_cast<void**>(dialog.put()))))
        return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Added to the dialog's default options rather than replacing them. FOS_FORCEFILESYSTEM makes
    // sure the chosen item has the file-system path asked for below.
    dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_NOREADONLYRETURN |
                       FOS_PATHMUSTEXIST);
    dialog->SetFileName(suggested.filename().c_str());
    Com<IShellItem> folder;
    // If the folder can't be resolved, the dialog still opens, in a folder of its own choosing.
    if (SUCCEEDED(::SHCreateItemFromParsingName(suggested.parent_path().c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(folder.put()))))
        dialog->SetFolder(folder.get());
    if (FAILED(dialog->Show(owner))) return std::nullopt;  // cancelled, or no dialog
    Com<IShellItem> result;
    LPWSTR path = nullptr;
    if (FAILED(dialog->GetResult(result.put())) || FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)))
        return std::nullopt;
    std::filesystem::path chosen(path);
    ::CoTaskMemFree(path);
    return chosen;
}

}  // namespace

// This dialog blocks in a modal loop and answers before the call returns, so it must not be called
// from inside a web view event; ask_where posts it for that reason.
SaveDialog platform_save_dialog() {
    return [](HWND owner, const std::filesystem::path& suggested, SavePathAnswer answer) {
        answer(ask_with_save_dialog(owner, suggested));
    };
}

// The handlers copy what they need, so `policy` may go away after this call. `window` is copied as
// a plain handle, which keeps no window alive.
void apply_web_view_policy(ICoreWebView2* web_view, HWND window, const bootpage::WebViewPolicy& policy,
                           bool dev_tools, SaveDialog save_dialog) {
    apply_settings(web_view, policy, dev_tools);
    // Overwritten by each registration and then dropped: no handler is removed one by one.
    EventRegistrationToken token{};
    if (auto downloads = query<ICoreWebView2_4>(web_view, IID_ICoreWebView2_4)) {
        downloads->add_DownloadStarting(
            DownloadStarting::make([policy, window, save_dialog = std::move(save_dialog)](
                                       ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                // Any policy other than DownloadsFolder leads to the dialog.
                if (policy.downloads == bootpage::DownloadPolicy::DownloadsFolder) {
                    into_downloads_folder(args);
                } else {
                    ask_where(args, window, save_dialog);
                }
                return S_OK;
            }).get(),
            &token);
    }
    web_view->add_PermissionRequested(
        PermissionRequested::make([policy](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            answer_permission(args, policy);
            return S_OK;
        }).get(),
        &token);
    if (auto menus = query<ICoreWebView2_11>(web_view, IID_ICoreWebView2_11)) {
        menus->add_ContextMenuRequested(
            ContextMenuRequested::make([extras = policy.browser_extras, dev_tools](
                                           ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
                trim_context_menu(args, extras, dev_tools);
                return S_OK;
            }).get(),
            &token);
    }
}

}  // namespace zeld::ui::win32
