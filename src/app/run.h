#pragma once

#include <memory>

#include "ui/user_interface.h"

namespace zeld::app {

// The program: builds the application from its fixed configuration, runs its
// event loop until an exit request, and returns the exit status.
int run();
// The same with the user interface given.
int run(std::unique_ptr<ui::UserInterface> user_interface);

}  // namespace zeld::app
