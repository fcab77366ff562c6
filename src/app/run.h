#pragma once

namespace zeld::app {

// The program: builds the application from its fixed configuration, runs its
// event loop until an exit request, and returns the exit status.
int run();

}  // namespace zeld::app
