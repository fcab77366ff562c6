#pragma once

// Special files in the place of the shell's own files, and a way to tell whether
// an operation on them comes back or hangs. A named pipe that nobody opens from
// the other side blocks a plain open of it for good.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace zeld::testing_support {

inline void make_fifo(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}

// Runs `work` on a thread of its own and tells whether it ended within `limit`.
// When it did not, the named pipe at `fifo` is opened and closed again and again
// until the work comes back (opening a pipe from both ends at once releases
// whoever waits on it), so that the thread can be joined either way.
inline bool finishes_within(std::chrono::milliseconds limit, const std::filesystem::path& fifo,
                            const std::function<void()>& work) {
    std::signal(SIGPIPE, SIG_IGN);  // a write into the released pipe fails instead of ending the test
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    const bool in_time = finished.wait_for(limit) == std::future_status::ready;
    while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    worker.join();
    return in_time;
}

}  // namespace zeld::testing_support
