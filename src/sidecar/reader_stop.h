#pragma once

#include <atomic>

#include "platform/pipe_read.h"

namespace zeld::sidecar {

// The reader stop flag together with the event that aborts the readers' pending
// reads; after it the readers take what their pipes hold and end. Shared by the
// handle and both reader threads.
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

}  // namespace zeld::sidecar
