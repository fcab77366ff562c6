#pragma once

#include <functional>

#include "app/app.h"
#include "ui/user_interface.h"

namespace zeld::app {

// What runs at the two ends of the event loop, given by run() beside the rest of
// the shell's start: `started` once the loop runs, `ended` once it has ended.
struct LoopEnds {
    std::function<void()> started;
    std::function<void()> ended;
};

// What the shell answers the user interface of `app`: the loop's two ends, and
// while the loop runs the window for a launch, the navigation and new-window
// policies, the page command, the tray menu, a build failure and the session's
// end.
ui::ShellHandlers make_shell_handlers(App& app, LoopEnds ends = {});

}  // namespace zeld::app
