#include "platform/signal_stack.h"

namespace zeld::platform {

// Windows reports a stack overflow on the thread's own stack after moving its
// guard page, and the crash handler runs there: no stack of its own is needed.
void use_alternate_signal_stack() {}

}  // namespace zeld::platform
