/*
 * Starts real sidecar processes and checks by process id which of them survive storing, replacing,
 * stopping and shutdown. Each test launches a fixture, waits until it is ready and moves its
 * handle into the slot of an AppState, from where the stop and shutdown calls reach it. The
 * process checks run once, without polling, so a process must be gone by the time the call that
 * ends it returns.
 */
#include "state/sidecar_slot.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "paths/file_names.h"
#include "sidecar/launch.h"
#include "sidecar/supervisor.h"
#include "sidecar/test_support.h"

namespace zeld::state {
namespace {

using sidecar::testing::TempDir;

std::filesystem::path pid_file(const TempDir& home) { return home / std::string(paths::kPidFile); }

sidecar::LaunchedSidecar launch_ready(const std::filesystem::path& home) {
    auto launched = sidecar::launch_sidecar(sidecar::testing::fixture_spec(home, "ignore-sigterm-sidecar.js"),
                                            sidecar::testing::kKeeper);
    EXPECT_TRUE(launched.has_value());
    EXPECT_EQ(sidecar::wait_for_ready(launched->ready), sidecar::ReadyResult(45679));
    return std::move(*launched);
}

TEST(SidecarSlotTest, ConcurrentShutdownsStopOnceAndDeleteThePidFile) {
    TempDir home;
    AppState state;
    auto launched = launch_ready(home.path());
    // Taken before the handle is moved into the slot, because the checks after the shutdown still
    // need the id.
    const auto pid = static_cast<pid_t>(launched.handle.pid());
    sidecar::write_pid_file(home.path(), launched.handle.pid(), "entry.js", launched.handle.creation_time());
    // The pid file is found through this recorded home; without it a stop has nothing to delete.
    state.home.with([&](auto& slot) { slot = home.path(); });
    store_sidecar(state, std::move(launched.handle));
    EXPECT_TRUE(sidecar::testing::process_alive(pid));

    std::vector<std::thread> stoppers;
    for (int i = 0; i < 4; ++i) stoppers.emplace_back([&] { begin_shutdown(state); });
    // All four calls must have returned before the state is checked, and the threads hold
    // references to it.
    for (auto& stopper : stoppers) stopper.join();

    EXPECT_FALSE(sidecar::testing::process_alive(pid));
    EXPECT_TRUE(state.shutting_down.load());
    EXPECT_TRUE(state.boot_cancelled.load());
    EXPECT_FALSE(state.sidecar.with([](auto& slot) { return slot.has_value(); }));
    EXPECT_FALSE(std::filesystem::exists(pid_file(home)));

    // Later calls only delete the pid file.
    sidecar::testing::write_file(pid_file(home), "1\nentry.js\n");
    stop_sidecar(state);
    EXPECT_FALSE(std::filesystem::exists(pid_file(home)));
}

TEST(SidecarSlotTest, StoreReplacesTheOldSidecarAndStopsANewOneAfterShutdownBegan) {
    TempDir home;
    AppState state;
    auto first = launch_ready(home.path());
    const auto first_pid = static_cast<pid_t>(first.handle.pid());
    store_sidecar(state, std::move(first.handle));
    auto second = launch_ready(home.path());
    const auto second_pid = static_cast<pid_t>(second.handle.pid());
    // Both processes run at this point: the second became ready while the first was still in the
    // slot.
    store_sidecar(state, std::move(second.handle));
    EXPECT_FALSE(sidecar::testing::process_alive(first_pid));
    EXPECT_TRUE(sidecar::testing::process_alive(second_pid));

    stop_sidecar(state);  // no data home recorded: nothing to delete
    EXPECT_FALSE(sidecar::testing::process_alive(second_pid));
    // A stop alone (a failed boot) does not begin the shutdown.
    EXPECT_FALSE(state.shutting_down.load());
    EXPECT_FALSE(state.boot_cancelled.load());

    begin_shutdown(state);

    auto late = launch_ready(home.path());
    const auto late_pid = static_cast<pid_t>(late.handle.pid());
    // Launching still works after the shutdown began, so it is the store that must end this
    // process and leave the slot empty.
    store_sidecar(state, std::move(late.handle));
    EXPECT_FALSE(sidecar::testing::process_alive(late_pid));
    EXPECT_FALSE(state.sidecar.with([](auto& slot) { return slot.has_value(); }));
}

}  // namespace
}  // namespace zeld::state
