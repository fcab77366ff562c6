// The Windows entry: a GUI-subsystem program (no console window) enters
// through wWinMain. Its arguments are not used.
#include <windows.h>

#include "app/run.h"
#include "platform/console_events.h"
#include "platform/signal_stack.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // DLLs loaded from now on by name come from the system folder only, never
    // from the program's or the current folder. The WebView2 loader is loaded by
    // its full path.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    zeld::platform::use_alternate_signal_stack();
    // Before any thread exists, so that console events reach only their waiter.
    zeld::platform::block_console_events();
    return zeld::app::run();
}
