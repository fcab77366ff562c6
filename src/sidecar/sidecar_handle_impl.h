#pragma once

// The inside of a SidecarHandle, shared by the launch (which fills it) and the
// handle's own operations.

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/job.h"
#include "platform/process.h"
#include "sidecar/reader_stop.h"
#include "sidecar/sidecar_handle.h"

namespace zeld::sidecar {

struct SidecarHandle::Impl {
    platform::Process process;
    std::optional<platform::Job> job;  // none when the containment could not be set up
    std::vector<std::thread> readers;  // the stderr reader first, the stdout reader second
    std::shared_ptr<ReaderStop> reader_stop;
    std::optional<std::uint64_t> creation_time;
    bool stopped = false;
};

}  // namespace zeld::sidecar
