#pragma once

namespace zeld::platform {

// Gives the calling thread a stack of its own for signal handlers, kept until the
// thread ends, so that a crash handler installed to run there still runs when the
// thread's own stack has overflowed. Every thread of the shell calls it first.
// Does nothing when the thread has one already, or when none can be made.
void use_alternate_signal_stack();

}  // namespace zeld::platform
