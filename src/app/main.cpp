#include "app/run.h"
#include "platform/console_events.h"

int main() {
    // Before any thread exists, so that console events reach only their waiter.
    zeld::platform::block_console_events();
    return zeld::app::run();
}
