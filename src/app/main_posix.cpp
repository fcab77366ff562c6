#include "app/run.h"
#include "platform/console_events.h"
#include "platform/signal_stack.h"

int main() {
    zeld::platform::use_alternate_signal_stack();
    // Before any thread exists, so that console events reach only their waiter.
    zeld::platform::block_console_events();
    return zeld::app::run();
}
