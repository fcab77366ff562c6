#include <malloc.h>

#include "app/run.h"
#include "platform/console_events.h"
#include "platform/signal_stack.h"

namespace {

// The shell's threads allocate little and seldom: two malloc arenas serve them
// all, where glibc would give most threads one of their own, each with pages
// of its own touched.
constexpr int kMallocArenas = 2;

}  // namespace

int main() {
    ::mallopt(M_ARENA_MAX, kMallocArenas);
    zeld::platform::use_alternate_signal_stack();
    // Before any thread exists, so that console events reach only their waiter.
    zeld::platform::block_console_events();
    return zeld::app::run();
}
