// The Win32 window and tray icon, driven with window messages on a real (Wine)
// desktop, the user interface's loop that drives them, and the executable's
// resources as the program itself sees them.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <shellapi.h>
#include <shobjidl.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <future>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bootpage/app_config.h"
#include "core/messages.h"
#include "core/tray_menu.h"
#include "platform/windows_support_win.h"
#include "ui/user_interface.h"
#include "ui/win32/main_window.h"
#include "ui/win32/tray_icon.h"
#include "ui/win32/ui_backend.h"

namespace zeld::ui::win32 {
namespace {

using platform::win::to_wide;

// Exercises the window, the tray icon, the interface's loop and the program's resources by acting
// as Windows would: messages are sent straight to window procedures and the results are read back
// through the Win32 API. The window and tray tests run without the interface's loop, so they drain
// the thread's queue themselves where posted messages matter. The loop tests go through the
// interface instead: they pass a body that runs inside the loop and has to quit it, and they check
// the outcome after the run returns. The resource tests read the running executable itself.
HINSTANCE this_program() { return ::GetModuleHandleW(nullptr); }

const bootpage::WindowEntry& main_entry() { return bootpage::app_config().windows.front(); }

SIZE client_size(HWND window) {
    RECT client{};
    ::GetClientRect(window, &client);
    return {client.right - client.left, client.bottom - client.top};
}

// The outer size of a window of `window`'s style whose client area is `width` x `height`.
SIZE outer_size_for(HWND window, int width, int height) {
    // The frame is added around a client area placed at the origin, so left and top come out
    // negative; the size is therefore the difference of the edges and not right and bottom alone.
    RECT frame{0, 0, width, height};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE)));
    return {frame.right - frame.left, frame.bottom - frame.top};
}

void resize_client(HWND window, int width, int height) {
    // SetWindowPos takes the outer size, so the inner size is converted first, using the styles
    // the window has now.
    const SIZE outer = outer_size_for(window, width, height);
    ::SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER);
}

// Runs the messages already posted to this thread's windows.
void drain_messages() {
    MSG message;
    // PeekMessageW returns at once when the queue is empty, which ends the loop; GetMessageW would
    // block there.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// Gives each test a window of its own, made on the test's thread, so a SendMessageW to it runs the
// window procedure before returning.
class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        auto created = MainWindow::create(this_program(), window_settings(main_entry()));
        // A failed assertion leaves SetUp before the empty result is dereferenced, and the test
        // body is then not run.
        ASSERT_TRUE(created) << created.error();
        window_ = std::move(*created);
        drain_messages();
    }

    HWND handle() const { return window_->handle(); }

    std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, TakesTitleAndInnerSizeFromTheConfiguration) {
    wchar_t title[256] = {};
    ::GetWindowTextW(handle(), title, static_cast<int>(std::size(title)));
    EXPECT_EQ(std::wstring(title), L"Tessaly Desktop (Unofficial)");
    // The inner size is compared in plain pixels, which matches the configured numbers only at the
    // default DPI, where nothing is scaled.
    EXPECT_EQ(::GetDpiForWindow(handle()), static_cast<UINT>(USER_DEFAULT_SCREEN_DPI));
    const SIZE size = client_size(handle());
    EXPECT_EQ(size.cx, 1280);
    EXPECT_EQ(size.cy, 840);
}

TEST_F(MainWindowTest, OpensVisibleAndFocusedCentredOnTheWorkArea) {
    EXPECT_TRUE(::IsWindowVisible(handle()));
    EXPECT_EQ(::GetForegroundWindow(), handle());
    RECT work{};
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    RECT frame{};
    ASSERT_TRUE(::GetWindowRect(handle(), &frame));
    // Centred means equal margins on both sides. One pixel is allowed because an odd remainder
    // cannot be halved: 621 spare pixels split into 310 and 311.
    EXPECT_NEAR(frame.left - work.left, work.right - frame.right, 1);
    EXPECT_NEAR(frame.top - work.top, work.bottom - frame.bottom, 1);
}

TEST_F(MainWindowTest, ResizingStopsAtTheMinimumInnerSize) {
    struct Case {
        SIZE requested;
        SIZE expected;
    };
    // Width and height are limited independently: 700x900 becomes 800x900 and 1000x300 becomes
    // 1000x560. A request at the minimum or above it is left as it is.
    const Case cases[] = {
        {{100, 100}, {800, 560}}, {{700, 900}, {800, 900}},     {{1000, 300}, {1000, 560}},
        {{800, 560}, {800, 560}}, {{1400, 1000}, {1400, 1000}},
    };
    for (const Case& c : cases) {
        resize_client(handle(), c.requested.cx, c.requested.cy);
        const SIZE size = client_size(handle());
        EXPECT_EQ(size.cx, c.expected.cx) << "requested " << c.requested.cx << "x" << c.requested.cy;
        EXPECT_EQ(size.cy, c.expected.cy) << "requested " << c.requested.cx << "x" << c.requested.cy;
    }
}

TEST_F(MainWindowTest, AnswersTheMinimumTrackSizeOfTheMinimumInnerSize) {
    MINMAXINFO info{};
    ::SendMessageW(handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // Windows expects the minimum track size as an outer size, so the 800x560 inner minimum is
    // converted with the window's own styles before comparing.
    const SIZE minimum = outer_size_for(handle(), 800, 560);
    EXPECT_EQ(info.ptMinTrackSize.x, minimum.cx);
    EXPECT_EQ(info.ptMinTrackSize.y, minimum.cy);
}

// The default handling of WM_CLOSE destroys the window, so the window has to answer the message
// itself to stay alive.
TEST_F(MainWindowTest, CloseHidesAndKeepsTheWindow) {
    ::SendMessageW(handle(), WM_CLOSE, 0, 0);
    drain_messages();
    EXPECT_TRUE(::IsWindow(handle()));
    EXPECT_FALSE(::IsWindowVisible(handle()));
}

// A log-off or shutdown may go ahead; when it does, the session-end handler
// runs before the window answers (the system may end the process right after).
TEST_F(MainWindowTest, AnEndingSessionRunsTheSessionEndHandlerBeforeAnswering) {
    int session_ends = 0;
    MainWindowHandlers handlers;
    handlers.on_session_end = [&] { ++session_ends; };
    window_->set_handlers(std::move(handlers));
    // TRUE agrees to the end of the session. It is only a question at this point, so the handler
    // must not have run yet.
    EXPECT_EQ(::SendMessageW(handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    ::SendMessageW(handle(), WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);  // cancelled by another program
    // WM_ENDSESSION with a FALSE wParam says that the session goes on after all; the count staying
    // 0 covers this message and the query before it.
    EXPECT_EQ(session_ends, 0);
    ::SendMessageW(handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    // SendMessageW has returned, so a count of 1 shows that the handler ran inside the message and
    // was not posted for later.
    EXPECT_EQ(session_ends, 1);
    EXPECT_TRUE(::IsWindow(handle()));
}

TEST_F(MainWindowTest, HideHidesTheWindow) {
    window_->hide();
    EXPECT_TRUE(::IsWindow(handle()));
    EXPECT_FALSE(::IsWindowVisible(handle()));
}

TEST_F(MainWindowTest, ShowBringsTheWindowBackFromEveryState) {
    struct Case {
        const char* state;
        void (*enter)(MainWindow&);
        // A window minimised from the maximised state must come back maximised, so showing it
        // cannot simply force the normal size.
        bool maximised_after;
    };
    const Case cases[] = {
        {"minimised", [](MainWindow& w) { ::ShowWindow(w.handle(), SW_MINIMIZE); }, false},
        {"hidden", [](MainWindow& w) { w.hide(); }, false},
        {"closed", [](MainWindow& w) { ::SendMessageW(w.handle(), WM_CLOSE, 0, 0); }, false},
        {"minimised, then hidden",
         [](MainWindow& w) {
             ::ShowWindow(w.handle(), SW_MINIMIZE);
             w.hide();
         },
         false},
        {"maximised", [](MainWindow& w) { ::ShowWindow(w.handle(), SW_MAXIMIZE); }, true},
        {"maximised, then minimised",
         [](MainWindow& w) {
             ::ShowWindow(w.handle(), SW_MAXIMIZE);
             ::ShowWindow(w.handle(), SW_MINIMIZE);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ::ShowWindow(handle(), SW_RESTORE);
        // The window is reused across cases and was restored just before, so a maximised state
        // left by one case does not reach the next.
        c.enter(*window_);
        drain_messages();
        window_->show();
        drain_messages();
        EXPECT_TRUE(::IsWindowVisible(handle()));
        EXPECT_FALSE(::IsIconic(handle()));
        // IsZoomed returns a BOOL that is merely nonzero for true, so it is turned into a bool
        // before it is compared.
        EXPECT_EQ(::IsZoomed(handle()) != FALSE, c.maximised_after);
        EXPECT_EQ(::GetForegroundWindow(), handle());
    }
}

TEST_F(MainWindowTest, CarriesTheApplicationIcon) {
    EXPECT_NE(::SendMessageW(handle(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(::SendMessageW(handle(), WM_GETICON, ICON_SMALL, 0), 0);
}

TEST(TrayMenuTest, HoldsTheTrayMenuItemsInOrder) {
    auto built = build_tray_menu();
    ASSERT_TRUE(built) << built.error();
    // The menu belongs to no window, so nothing else frees it and the test destroys it at the end.
    const HMENU menu = *built;
    // Fatal on a mismatch, because the loop below uses the table's length for positions in the
    // menu.
    ASSERT_EQ(::GetMenuItemCount(menu), static_cast<int>(std::size(core::kTrayMenu)));
    // The empty label marks the separator, which is checked for its type alone.
    const std::wstring_view expected_labels[] = {L"Show", L"Hide", L"", L"Open Log Directory", L"Quit"};
    for (UINT position = 0; position < std::size(core::kTrayMenu); ++position) {
        SCOPED_TRACE(position);
        wchar_t label[64] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
        info.dwTypeData = label;
        // On input this is the buffer's room in characters; the call overwrites it with the text's
        // length, so the structure is set up anew for each item.
        info.cch = static_cast<UINT>(std::size(label));
        ASSERT_TRUE(::GetMenuItemInfoW(menu, position, TRUE, &info));
        const bool separator = expected_labels[position].empty();
        EXPECT_EQ((info.fType & MFT_SEPARATOR) != 0, separator);
        if (separator) continue;
        // No item may start out disabled, greyed or ticked.
        EXPECT_EQ(info.fState & (MFS_DISABLED | MFS_GRAYED | MFS_CHECKED), 0u);
        EXPECT_EQ(std::wstring_view(label), expected_labels[position]);
        // Maps the numeric command back to the table's text id, which is the value that choice
        // handlers receive.
        EXPECT_EQ(tray_menu_id(info.wID), core::kTrayMenu[position].id);
        wchar_t via_string[64] = {};
        ::GetMenuStringW(menu, position, via_string, static_cast<int>(std::size(via_string)), MF_BYPOSITION);
        EXPECT_EQ(std::wstring_view(via_string), expected_labels[position]);
    }
    ::DestroyMenu(menu);
}

// A window of the test's own that stands for the main window, and a tray icon
// whose handlers record what reached them.
class TrayIconTest : public testing::Test {
protected:
    void SetUp() override {
        auto window = MainWindow::create(this_program(), window_settings(main_entry()));
        ASSERT_TRUE(window) << window.error();
        window_ = std::move(*window);
        // The handlers hold a pointer to this fixture. The id arrives as a view, so it is copied
        // into a string for the checks after the call.
        auto tray = TrayIcon::create(
            this_program(), {.on_left_click = [this] { window_->show(); },
                             .on_menu_choice = [this](std::string_view id) { choices_.emplace_back(id); }});
        ASSERT_TRUE(tray) << tray.error();
        tray_ = std::move(*tray);
        drain_messages();
    }

    // There is no call that asks whether an icon exists, so the test modifies it: NIM_MODIFY
    // succeeds only for an icon already added under this window and id. As a side effect the
    // icon's picture is replaced by the system's default application icon.
    bool icon_present() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = tray_->window();
        data.uID = kTrayIconId;
        data.uFlags = NIF_ICON;
        data.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
        return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    }

    // Deletes the icon directly through the shell, without telling the TrayIcon object, as a
    // restarted task bar would have lost it.
    void remove_icon() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = tray_->window();
        data.uID = kTrayIconId;
        ::Shell_NotifyIconW(NIM_DELETE, &data);
    }

    // An icon event as the notification area sends it in version 4.
    void send_icon_event(UINT event) const {
        ::SendMessageW(tray_->window(), kTrayCallbackMessage, MAKEWPARAM(10, 10),
                       MAKELPARAM(event, kTrayIconId));
    }

    std::unique_ptr<MainWindow> window_;
    // Declared after window_ and so destroyed before it; the click handler, which uses window_,
    // goes first.
    std::unique_ptr<TrayIcon> tray_;
    std::vector<std::string> choices_;
};

TEST_F(TrayIconTest, AddsTheIconToTheNotificationArea) { EXPECT_TRUE(icon_present()); }

// The icon of the notification area is the application icon at the small
// icon size of the system's DPI.
TEST_F(TrayIconTest, TheIconHasTheSmallIconSize) {
    ICONINFO info{};
    // GetIconInfo makes new copies of both bitmaps, which the caller must delete, as is done at
    // the end.
    ASSERT_TRUE(::GetIconInfo(tray_->icon(), &info));
    BITMAP colour{};
    ASSERT_TRUE(::GetObjectW(info.hbmColor, sizeof(colour), &colour));
    EXPECT_EQ(colour.bmWidth, ::GetSystemMetrics(SM_CXSMICON));
    EXPECT_EQ(colour.bmHeight, ::GetSystemMetrics(SM_CYSMICON));
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
}

// A left click, and a selection of the icon from the keyboard (Enter or Space on
// the focused icon) or by the notification area, show the window.
TEST_F(TrayIconTest, OnlyALeftButtonReleaseOrASelectionShowsTheWindow) {
    struct Case {
        const char* name;
        UINT event;
        bool shows;
    };
    const Case cases[] = {
        {"left button up", WM_LBUTTONUP, true},
        {"selected from the keyboard", NIN_KEYSELECT, true},
        {"selected", NIN_SELECT, true},
        {"left button down", WM_LBUTTONDOWN, false},
        {"left double click", WM_LBUTTONDBLCLK, false},
        {"right button down", WM_RBUTTONDOWN, false},
        {"right button up", WM_RBUTTONUP, false},
        {"pointer move", WM_MOUSEMOVE, false},
        {"hover", NIN_POPUPOPEN, false},
        {"leave", NIN_POPUPCLOSE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::ShowWindow(window_->handle(), SW_MINIMIZE);
        // The window is minimised and then hidden, so a case that shows it has to undo both;
        // making it visible alone would leave it iconic.
        window_->hide();
        send_icon_event(c.event);
        drain_messages();
        EXPECT_EQ(::IsWindowVisible(window_->handle()) != FALSE, c.shows);
        if (c.shows) {
            EXPECT_FALSE(::IsIconic(window_->handle()));
            EXPECT_EQ(::GetForegroundWindow(), window_->handle());
        }
    }
    // None of these events may be taken for a menu choice either.
    EXPECT_TRUE(choices_.empty());
}

// The popup menu runs its own message loop; a thread timer inside that loop finds
// the open menu and closes it.
struct OpenMenuProbe {
    // Static because a timer callback gets no pointer to data of the caller's.
    static inline bool menu_seen = false;
    static void CALLBACK check(HWND, UINT, UINT_PTR timer, DWORD) {
        ::KillTimer(nullptr, timer);
        // "#32768" is the window class of popup menus. The flag is set before EndMenu, since the
        // menu could not be found afterwards. The timer was stopped first, so the probe runs once.
        menu_seen = ::FindWindowW(L"#32768", nullptr) != nullptr;
        ::EndMenu();
    }
};

TEST_F(TrayIconTest, TheContextMenuEventOpensTheMenu) {
    struct Case {
        const char* name;
        UINT event;
        bool opens;
    };
    const Case cases[] = {
        {"context menu", WM_CONTEXTMENU, true},
        {"left button up", WM_LBUTTONUP, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenMenuProbe::menu_seen = false;
        // Without a window SetTimer ignores the id passed in and returns a new one. The timer must
        // be set before the event is sent, because an open menu keeps that call from returning.
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 200, &OpenMenuProbe::check);
        send_icon_event(c.event);
        if (!c.opens) {
            // No menu loop ran: let the timer fire in a plain loop.
            MSG message;
            // GetMessageW waits until the timer's message arrives, so the probe runs in the
            // negative case too and leaves no timer behind for the next test.
            while (::GetMessageW(&message, nullptr, 0, 0)) {
                ::DispatchMessageW(&message);
                // Checked after the dispatch, so the probe has already run when the loop ends. For
                // WM_TIMER, wParam holds the timer's id.
                if (message.message == WM_TIMER && message.wParam == timer) break;
            }
        }
        drain_messages();
        EXPECT_EQ(OpenMenuProbe::menu_seen, c.opens);
    }
    EXPECT_TRUE(choices_.empty());
}

TEST_F(TrayIconTest, MenuCommandsReachTheChoiceHandler) {
    std::vector<std::string> expected;
    for (std::size_t index = 0; index < std::size(core::kTrayMenu); ++index) {
        // The separator has an empty id and cannot be chosen, so no command is sent for it.
        if (core::kTrayMenu[index].id.empty()) continue;
        ::SendMessageW(tray_->window(), WM_COMMAND, MAKEWPARAM(tray_menu_command(index), 0), 0);
        expected.emplace_back(core::kTrayMenu[index].id);
    }
    // The spelled-out list fixes the ids themselves; the comparison after it ties their order to
    // the menu table.
    EXPECT_EQ(choices_, (std::vector<std::string>{"show", "hide", "logs", "quit"}));
    EXPECT_EQ(choices_, expected);
}

TEST_F(TrayIconTest, IgnoresCommandsOutsideTheMenu) {
    // Index 2 is the separator, after Show and Hide. Its command number lies within the table's
    // range but must still report nothing.
    const UINT separator = tray_menu_command(2);
    const UINT past_the_end = tray_menu_command(std::size(core::kTrayMenu));
    // WM_COMMAND carries the command in a 16-bit low word, so 0 and 0xFFFF are the two ends of
    // what can arrive.
    for (const UINT command : {0u, separator, past_the_end, 0xFFFFu}) {
        ::SendMessageW(tray_->window(), WM_COMMAND, MAKEWPARAM(command, 0), 0);
    }
    EXPECT_TRUE(choices_.empty());
}

TEST_F(TrayIconTest, ReAddsTheIconWhenTheTaskBarRestarts) {
    remove_icon();
    // Confirms that the icon is really gone; otherwise the check after the message would pass
    // without anything having been added again.
    ASSERT_FALSE(icon_present());
    ::SendMessageW(tray_->window(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(icon_present());
}

TEST_F(TrayIconTest, RemovesTheIconWhenDestroyed) {
    // The handle is copied first, because the icon is looked up by window and id after the object
    // has gone.
    const HWND tray_window = tray_->window();
    tray_.reset();
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = tray_window;
    data.uID = kTrayIconId;
    EXPECT_FALSE(::Shell_NotifyIconW(NIM_MODIFY, &data));
}

TEST_F(TrayIconTest, AFatalEndTakesTheIconOffTheTaskBar) {
    ASSERT_TRUE(icon_present());
    // The icon is withdrawn while tray_ still exists, so this does not depend on the object's
    // destructor.
    withdraw_tray_icon_at_fatal_end();
    EXPECT_FALSE(icon_present());
    withdraw_tray_icon_at_fatal_end();  // a second fatal report finds nothing to do
}

// A task bar that turns every icon away, as none is there yet at an early start
// after logon: the notification area is found by its class, and the newest
// window of that class answers first.
class RefusingTaskBar {
public:
    RefusingTaskBar() {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
            // Shell_NotifyIconW passes its request to the task bar's window as WM_COPYDATA;
            // answering FALSE makes that call fail.
            if (message == WM_COPYDATA) return FALSE;
            return ::DefWindowProcW(window, message, wparam, lparam);
        };
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"Shell_TrayWnd";
        ::RegisterClassExW(&window_class);
        // The window is never shown and has no size; it is enough that a search by class finds it.
        window_ = ::CreateWindowExW(0, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    }
    ~RefusingTaskBar() { close(); }
    // Not copyable, since two copies would both destroy the same window.
    RefusingTaskBar(const RefusingTaskBar&) = delete;
    RefusingTaskBar& operator=(const RefusingTaskBar&) = delete;

    HWND window() const { return window_; }
    // Lets a test take the task bar away midway. The handle is cleared, so the destructor or a
    // second call does nothing.
    void close() {
        if (window_) ::DestroyWindow(window_);
        window_ = nullptr;
    }

private:
    HWND window_ = nullptr;
};

TEST(TrayIconWithoutTaskBarTest, TheIconComesWhenTheTaskBarStarts) {
    RefusingTaskBar no_task_bar;
    ASSERT_TRUE(no_task_bar.window());
    // Checks the premise of the test: a search by class must reach this window and not a real task
    // bar.
    ASSERT_EQ(::FindWindowW(L"Shell_TrayWnd", nullptr), no_task_bar.window());

    auto tray = TrayIcon::create(::GetModuleHandleW(nullptr), {});
    // A refused icon does not make creation fail; the object exists and says that it is not shown.
    ASSERT_TRUE(tray) << tray.error();
    EXPECT_FALSE((*tray)->shown());

    // Closed before the message, so that the new attempt reaches the real task bar.
    no_task_bar.close();
    ::SendMessageW((*tray)->window(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE((*tray)->shown());
    EXPECT_TRUE(backend_support::tray_icon_present((*tray)->window()));
}

// The user interface through its interface: the loop, work from other threads,
// and the tray icon.
using backend_support::backend;
using backend_support::run_loop;

TEST(UserInterfaceLoopTest, RunsStartedOnTheLoopAndEndsWithTheStatusOfQuit) {
    const auto ui = make_user_interface();
    EXPECT_FALSE(ui->is_ui_thread());
    // With no loop to run it, work is turned down and the caller is told so by the return value.
    EXPECT_FALSE(ui->post([] {}));  // no loop yet
    std::vector<std::string> events;
    ShellHandlers handlers;
    handlers.ended = [&] {
        events.emplace_back(ui->is_ui_thread() ? "ended on the loop" : "ended elsewhere");
    };
    const auto status = run_loop(*ui, std::move(handlers), [&] {
        events.emplace_back(ui->is_ui_thread() ? "started on the loop" : "started elsewhere");
        // A second run from inside the loop comes back with an error and leaves the first loop
        // running, so the quit below still ends it.
        const auto again = ui->run(bootpage::app_config().identity, {});
        events.emplace_back(again ? "ran twice" : again.error());
        ui->quit();
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(events,
              (std::vector<std::string>{"started on the loop", std::string(messages::kUiLoopAlreadyRunning),
                                        "ended on the loop"}));
    // The same thread that ran the loop no longer counts as the UI thread once the loop has ended.
    EXPECT_FALSE(ui->is_ui_thread());
    EXPECT_FALSE(ui->post([] {}));  // the loop has ended
}

// The task bar groups the window under the application's identifier, the
// AppUserModelID the installer gives its shortcut too. Wine takes the id and
// keeps nothing (its Get is not implemented): only on Windows is it read back.
TEST(UserInterfaceLoopTest, TheProcessTakesTheIdentifierAsItsAppUserModelId) {
    const auto ui = make_user_interface();
    std::wstring taken;
    // Starts as a failure other than E_NOTIMPL, so a body that did not run fails the comparison
    // and is not mistaken for a system without the feature.
    HRESULT read = E_FAIL;
    const auto status = run_loop(*ui, {}, [&] {
        PWSTR id = nullptr;
        // The string is allocated for the caller, so it is copied and then released; CoTaskMemFree
        // accepts null when the call failed.
        read = ::GetCurrentProcessExplicitAppUserModelID(&id);
        if (SUCCEEDED(read) && id) taken = id;
        ::CoTaskMemFree(id);
        ui->quit();
    });
    ASSERT_TRUE(status) << status.error();
    if (read == E_NOTIMPL) {
        std::printf("note: this system keeps no AppUserModelID: not read back\n");
        return;
    }
    EXPECT_EQ(taken, platform::win::to_wide(bootpage::app_config().identity.identifier));
}

TEST(UserInterfaceLoopTest, RunsWorkFromOtherThreadsOnTheLoopInOrder) {
    const auto ui = make_user_interface();
    constexpr int kPosts = 500;
    std::vector<int> order;
    bool all_on_the_loop = true;
    // Both answers start out as errors, so a value found later can only come from a completed
    // call.
    std::expected<int, UiThreadGone> answer = std::unexpected(UiThreadGone{});
    std::expected<std::thread::id, UiThreadGone> answered_on = std::unexpected(UiThreadGone{});
    std::thread worker;
    const auto status = run_loop(*ui, {}, [&] {
        // The worker starts inside the body, when the loop already accepts work. The vector needs
        // no lock, because the posted functions touch it on the loop's thread.
        worker = std::thread([&] {
            for (int i = 0; i < kPosts; ++i) {
                // The index is captured by value, since the worker's loop moves on before the
                // function runs.
                ui->post([&, i] {
                    all_on_the_loop = all_on_the_loop && ui->is_ui_thread();
                    order.push_back(i);
                });
            }
            // Waits for its answer and is queued behind the 500 posts, so it sees all of them and
            // returns 500.
            answer = run_on_ui_thread(*ui, [&] { return static_cast<int>(order.size()); });
            answered_on = run_on_ui_thread(*ui, [] { return std::this_thread::get_id(); });
            // Posted last, so quitting cannot cut off work queued earlier by this thread.
            ui->post([&] { ui->quit(); });
        });
    });
    // Joined before the results are read, and before the variables that the worker refers to go
    // out of scope.
    worker.join();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(all_on_the_loop);
    std::vector<int> expected(kPosts);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, kPosts);
    ASSERT_TRUE(answered_on.has_value());
    EXPECT_EQ(*answered_on, std::this_thread::get_id());
}

TEST(UserInterfaceLoopTest, RunsWorkAtOnceWhenAskedOnTheLoop) {
    const auto ui = make_user_interface();
    std::expected<bool, UiThreadGone> ran_inline = std::unexpected(UiThreadGone{});
    run_loop(*ui, {}, [&] {
        bool ran = false;
        // Queuing this call and waiting for it would block the very thread that has to run it, so
        // it must run inline.
        const auto result = run_on_ui_thread(*ui, [&] { ran = true; });
        ran_inline = result.has_value() && ran;
        ui->quit();
    });
    ASSERT_TRUE(ran_inline.has_value());
    EXPECT_TRUE(*ran_inline);
}

// Work still queued when the loop ends never runs: it is dropped before `ended`
// runs, so whoever waits for it learns that the loop is gone.
TEST(UserInterfaceLoopTest, DropsWorkQueuedWhenTheLoopEnds) {
    const auto ui = make_user_interface();
    bool late_work_ran = false;
    std::promise<void> late_work_done;
    std::future<void> late_work_answer = late_work_done.get_future();
    bool answered_before_ended = false;
    ShellHandlers handlers;
    handlers.ended = [&] {
        // A wait of zero seconds only looks. The future is ready if the dropped work has already
        // destroyed its promise.
        answered_before_ended =
            late_work_answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    run_loop(*ui, std::move(handlers), [&] {
        // Quit is queued ahead of the other work, so that work is still waiting when the loop
        // ends.
        ui->post([&] { ui->quit(); });
        // The promise moves into the queued function, which becomes its sole owner. Dropping the
        // function unrun destroys the promise and wakes the waiter with an error instead of
        // leaving it blocked.
        ui->post([&, done = std::move(late_work_done)]() mutable {
            late_work_ran = true;
            done.set_value();
        });
    });
    EXPECT_FALSE(late_work_ran);
    EXPECT_TRUE(answered_before_ended);
    EXPECT_THROW(late_work_answer.get(), std::future_error);
    std::expected<void, UiThreadGone> after_the_loop = {};
    // Asks from a different thread after the loop has ended: the call must return an error and not
    // wait for a loop that will not answer.
    std::thread([&] { after_the_loop = run_on_ui_thread(*ui, [&] { late_work_ran = true; }); }).join();
    EXPECT_FALSE(after_the_loop.has_value());
    EXPECT_FALSE(late_work_ran);
}

TEST(UserInterfaceTrayTest, TheTrayIconReportsMenuChoicesAndShowsNoWindowWhileThereIsNone) {
    const auto ui = make_user_interface();
    std::vector<std::string> choices;
    bool icon_present = false;
    ShellHandlers handlers;
    handlers.tray_menu = [&](std::string_view id) { choices.emplace_back(id); };
    const auto status = run_loop(*ui, std::move(handlers), [&] {
        const auto created = ui->create_tray();
        ASSERT_TRUE(created) << created.error();
        const HWND tray = backend(*ui).tray_window_handle();
        icon_present = backend_support::tray_icon_present(tray);
        // A left click normally shows the main window; with none made, it must neither fail nor
        // create one.
        backend_support::send_tray_event(tray, WM_LBUTTONUP);
        // The separator's command is sent as well and must not appear among the choices.
        for (std::size_t index = 0; index < std::size(core::kTrayMenu); ++index) {
            ::SendMessageW(tray, WM_COMMAND, MAKEWPARAM(tray_menu_command(index), 0), 0);
        }
        EXPECT_FALSE(ui->has_main_window());
        ui->quit();
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(icon_present);
    EXPECT_EQ(choices, (std::vector<std::string>{"show", "hide", "logs", "quit"}));
}

// The resources of this program, built from the same .rc file as zeld.exe's.
std::wstring string_file_info(const std::vector<char>& block, std::wstring_view name) {
    // The eight digits are the language and the code page in hexadecimal: 0000 for neutral and
    // 04b0, which is 1200, for Unicode. They must match the translation entry checked below.
    const std::wstring path = L"\\StringFileInfo\\000004b0\\" + std::wstring(name);
    void* value = nullptr;
    UINT length = 0;
    // A missing entry gives an empty string, which then fails the comparison in the test.
    if (!::VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return {};
    // The length counts the closing null, which is left off. The text is copied because the
    // pointer leads into the caller's block.
    return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(ResourcesTest, VersionBlockNamesTheProductAndVersion) {
    wchar_t program[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    const DWORD size = ::GetFileVersionInfoSizeW(program, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(program, 0, size, block.data()));
    const std::wstring version = to_wide(bootpage::app_config().identity.version);
    EXPECT_EQ(version, L"0.1.0");
    EXPECT_EQ(string_file_info(block, L"FileDescription"), L"zeld");
    EXPECT_EQ(string_file_info(block, L"ProductName"), L"zeld");
    EXPECT_EQ(string_file_info(block, L"FileVersion"), version);
    EXPECT_EQ(string_file_info(block, L"ProductVersion"), version);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Major is the high word and minor the low word, so MAKELONG(1, 0) is 0.1, and the zero LS
    // part completes 0.1.0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
    WORD* translation = nullptr;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                                 reinterpret_cast<void**>(&translation), &length));
    // Four bytes are a single pair of language and code page, so the block has exactly one
    // translation.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 0x04B0);
}

#pragma pack(push, 2)
// Mirrors the resource's layout of 14 bytes. Without the two-byte packing the DWORD would pad the
// entry to 16 bytes and every entry after the first would be misread.
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bits_per_pixel;
    DWORD bytes;
    // Names the RT_ICON resource that holds this size's image.
    WORD id;
};
struct IconGroupHeader {
    WORD reserved;
    WORD type;
    WORD count;
    // The real number of entries is in count; the array of one just marks where they begin.
    IconGroupEntry entries[1];
};
#pragma pack(pop)

// Returns a view into the loaded program, so nothing is freed and the bytes stay valid while it is
// loaded. A missing resource gives an empty view.
std::string_view resource_bytes(LPCWSTR type, LPCWSTR name) {
    const HRSRC found = ::FindResourceW(nullptr, name, type);
    if (!found) return {};
    const HGLOBAL loaded = ::LoadResource(nullptr, found);
    return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(nullptr, found)};
}

TEST(ResourcesTest, IconGroupHoldsSixSizesOf32BitsWithThe256PixelImageAsPng) {
    const std::string_view group = resource_bytes(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
    ASSERT_GE(group.size(), sizeof(IconGroupHeader));
    const auto* header = reinterpret_cast<const IconGroupHeader*>(group.data());
    // Fatal on a mismatch, because the loop below reads six entries past the header without
    // further checks.
    ASSERT_EQ(header->count, 6);
    const int expected_sizes[] = {16, 24, 32, 48, 64, 256};
    for (int i = 0; i < 6; ++i) {
        const IconGroupEntry& entry = header->entries[i];
        // One byte cannot hold 256, so the format stores that width as 0.
        const int size = entry.width == 0 ? 256 : entry.width;
        EXPECT_EQ(size, expected_sizes[i]);
        EXPECT_EQ(entry.bits_per_pixel, 32);
        const std::string_view image = resource_bytes(RT_ICON, MAKEINTRESOURCEW(entry.id));
        // Checked in both directions: the 256 pixel image starts with the PNG signature and the
        // smaller ones must not.
        EXPECT_EQ(image.starts_with("\x89PNG"), size == 256) << size;
    }
}

TEST(ResourcesTest, ManifestAsksForCommonControls6AndPerMonitorDpiAwareness) {
    const std::string_view manifest = resource_bytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string_view::npos);
    EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string_view::npos);
    EXPECT_NE(manifest.find("publicKeyToken=\"6595b64144ccf1df\""), std::string_view::npos);
    // The leading bracket ties the match to the start of an element's text, so further values may
    // follow it in a list.
    EXPECT_NE(manifest.find(">PerMonitorV2"), std::string_view::npos);
}

TEST(ResourcesTest, ManifestDeclaresLongPathAwareness) {
    const std::string_view manifest = resource_bytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
    EXPECT_NE(
        manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<"),
        std::string_view::npos);
}

TEST(ResourcesTest, TheManifestMakesTheProgramPerMonitorDpiAware) {
    // Checks the effect on the running thread and not the manifest's text. A system that reports
    // plain per-monitor awareness instead of version 2 passes as well.
    EXPECT_TRUE(::AreDpiAwarenessContextsEqual(::GetThreadDpiAwarenessContext(),
                                               DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
                ::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext()) ==
                    DPI_AWARENESS_PER_MONITOR_AWARE);
}

}  // namespace
}  // namespace zeld::ui::win32
