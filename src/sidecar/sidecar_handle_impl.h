#pragma once

// The inside of a SidecarHandle, shared by the launch (which fills it) and the
// handle's own operations.

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/job.h"
#include "platform/pipe_read.h"
#include "platform/process.h"
#include "sidecar/sidecar_handle.h"

namespace zeld::sidecar {

// The reader stop flag together with the event that aborts the readers' pending
// reads. Shared by the handle and both reader threads.
struct ReaderStop {
    explicit ReaderStop(platform::CancelEvent cancel_event) : cancel(std::move(cancel_event)) {}
    std::atomic<bool> requested{false};
    platform::CancelEvent cancel;

    void request() {
        requested.store(true);
        cancel.raise();
    }
    bool is_requested() const { return requested.load(); }
};

struct SidecarHandle::Impl {
    platform::Process process;
    std::optional<platform::Job> job;  // none when the containment could not be set up
    std::vector<std::thread> readers;  // the stderr reader first, the stdout reader second
    std::shared_ptr<ReaderStop> reader_stop;
    std::optional<std::uint64_t> creation_time;
    bool stopped = false;
};

}  // namespace zeld::sidecar
