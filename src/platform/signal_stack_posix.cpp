#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include "platform/signal_stack.h"

namespace zeld::platform {
namespace {

// Room for the crash handler: it builds its record and creates folders with
// path buffers on the stack.
constexpr std::size_t kMinimumStackBytes = 64 * 1024;

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

std::size_t stack_bytes() {
    const long wanted = ::sysconf(_SC_SIGSTKSZ);
    return std::max(kMinimumStackBytes, wanted > 0 ? static_cast<std::size_t>(wanted) : 0);
}

bool has_alternate_stack() {
    stack_t current{};
    return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

// One thread's stack, with a guard page below it so that a handler that overflows
// it faults instead of writing over other memory. Released when the thread ends.
class AlternateStack {
public:
    AlternateStack() = default;
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;
    ~AlternateStack() {
        if (!mapping_) return;
        stack_t disabled{};
        disabled.ss_flags = SS_DISABLE;
        ::sigaltstack(&disabled, nullptr);
        ::munmap(mapping_, mapping_bytes_);
    }

    void install() {
        if (mapping_ || has_alternate_stack()) return;
        const std::size_t guard = page_size();
        const std::size_t usable = stack_bytes();
        void* mapping =
            ::mmap(nullptr, guard + usable, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) return;
        ::mprotect(mapping, guard, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(mapping) + guard;
        stack.ss_size = usable;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(mapping, guard + usable);
            return;
        }
        mapping_ = mapping;
        mapping_bytes_ = guard + usable;
    }

private:
    void* mapping_ = nullptr;
    std::size_t mapping_bytes_ = 0;
};

}  // namespace

void use_alternate_signal_stack() {
    thread_local AlternateStack stack;
    stack.install();
}

}  // namespace zeld::platform
