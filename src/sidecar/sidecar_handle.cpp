#include "sidecar/sidecar_handle.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
#include <system_error>

#include "core/messages.h"
#include "platform/process_tree.h"
#include "platform/signal_stack.h"
#include "sidecar/sidecar_handle_impl.h"

namespace zeld::sidecar {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstExitWait = 5s;
constexpr auto kSecondExitWait = 2s;
constexpr auto kReaderJoinWait = 2s;

// Waits until the process has exited or the deadline has passed; true when it exited.
bool wait_until_exited(const platform::Process& process, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return process.wait_for_exit(std::max(left, std::chrono::milliseconds(0)));
}

// Ends the job (the sidecar and everything it started); the sidecar is also
// killed through its own handle, in case the job could not end it.
void terminate(SidecarHandle::Impl& impl) {
    if (impl.job) impl.job->terminate();
    impl.process.kill();
}

// Joins the readers on a thread of its own, waiting for it a bounded time.
void join_readers(std::vector<std::thread> readers) {
    if (readers.empty()) return;
    auto owned = std::make_shared<std::vector<std::thread>>(std::move(readers));
    auto joined = std::make_shared<std::promise<void>>();
    std::future<void> done = joined->get_future();
    try {
        std::thread([owned, joined] {
            platform::use_alternate_signal_stack();
            for (auto& reader : *owned) {
                if (reader.joinable()) reader.join();
            }
            joined->set_value();
        }).detach();
    } catch (const std::system_error&) {
        // No thread for joining: the readers are left to end on their own.
        for (auto& reader : *owned) reader.detach();
        return;
    }
    if (done.wait_for(kReaderJoinWait) != std::future_status::ready) {
        messages::print_diagnostic(messages::kReadersDidNotStop);
    }
}

}  // namespace

SidecarHandle::SidecarHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SidecarHandle::SidecarHandle(SidecarHandle&&) noexcept = default;

SidecarHandle& SidecarHandle::operator=(SidecarHandle&& other) noexcept {
    if (this != &other) {
        stop();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

SidecarHandle::~SidecarHandle() {
    if (!impl_) return;
    stop();
    for (auto& reader : impl_->readers) {
        if (reader.joinable()) reader.detach();
    }
}

bool SidecarHandle::is_running() const { return impl_ && impl_->process.is_running(); }

void SidecarHandle::stop() {
    if (!impl_ || impl_->stopped) return;
    impl_->stopped = true;
    // Each wait counts from before its terminate, whose own wait for the job is part of it.
    const auto first_deadline = std::chrono::steady_clock::now() + kFirstExitWait;
    terminate(*impl_);
    if (!wait_until_exited(impl_->process, first_deadline)) {
        const auto second_deadline = std::chrono::steady_clock::now() + kSecondExitWait;
        terminate(*impl_);
        wait_until_exited(impl_->process, second_deadline);
    }
    impl_->process.reap();
    if (impl_->reader_stop) impl_->reader_stop->request();
    join_readers(std::move(impl_->readers));
    impl_->readers.clear();
}

std::expected<platform::ListenerOwner, platform::SystemError> SidecarHandle::loopback_listener_owner(
    std::uint16_t port) const {
    std::vector<platform::ProcessId> processes;
    if (impl_ && !impl_->stopped) {
        // Only while it runs is its id its own.
        if (impl_->process.is_running()) processes = platform::tree_processes(impl_->process.id());
        if (impl_->job) std::ranges::copy(impl_->job->processes(), std::back_inserter(processes));
    }
    return platform::loopback_listener_owner(port, processes);
}

std::uint32_t SidecarHandle::pid() const { return impl_ ? impl_->process.id() : 0; }

std::optional<std::uint64_t> SidecarHandle::creation_time() const {
    return impl_ ? impl_->creation_time : std::nullopt;
}

}  // namespace zeld::sidecar
