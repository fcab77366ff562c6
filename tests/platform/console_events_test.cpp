// Console events when their waiter cannot start: the events are not left blocked
// for good; a termination request then ends the process the system's way.

#include "platform/console_events.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zeld::platform {
namespace {

using namespace std::chrono_literals;

constexpr int kStillRunning = 7;

// No descriptor is left for the waiter's pipe.
void use_up_descriptors() {
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_NOFILE, &limit);
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
}

// No thread can start: the default stack is larger than any mapping can be.
void forbid_threads() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{1} << 45);
    pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
}

struct WaiterFailure {
    const char* name;
    void (*cause)();
};

class ConsoleEventsWithoutWaiter : public testing::TestWithParam<WaiterFailure> {};

TEST_P(ConsoleEventsWithoutWaiter, GetTheDefaultHandlingBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            block_console_events();
            GetParam().cause();
            if (start_console_event_waiter([] {})) std::_Exit(kStillRunning + 1);
            ::kill(::getpid(), SIGTERM);
            std::this_thread::sleep_for(2s);
            std::_Exit(kStillRunning);
        },
        testing::KilledBySignal(SIGTERM), "");
}

INSTANTIATE_TEST_SUITE_P(Failures, ConsoleEventsWithoutWaiter,
                         testing::Values(WaiterFailure{"NoPipe", use_up_descriptors},
                                         WaiterFailure{"NoThread", forbid_threads}),
                         [](const testing::TestParamInfo<WaiterFailure>& info) { return info.param.name; });

}  // namespace
}  // namespace zeld::platform
